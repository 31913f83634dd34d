// The path commands on a library with real files: only the registered regular file directly in
// its managed folder is handed out or opened (links, folders, missing files and names that leave
// the folder are refused with their texts), names with shell syntax reach the launcher as one
// path, folders open by their stored path, and the photos under chosen roots follow the roots'
// policies, the kinds, the duplicates and the enabled formats. The desktop's own launcher opens
// what its registry names and fails where it names nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/command_dispatch.h"
#include "app/options/options_service.h"
#include "library/core/json_writer.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"
#include "library/options/app_options.h"
#include "app/commands/tests/test_app.h"
#include "platform/shell/headless_shell.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kShellName = "-rf 'q' \"d\" $(touch x); `id` | a.jpg";

class PathCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(set_locale("ja"));
    dir_ = fs::temp_directory_path() / ("torvel-paths-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    photos_ = dir_ / "photos";
    fs::create_directories(photos_ / "sub");
    fs::create_directories(dir_ / "off");
    fs::create_directories(dir_ / "lib");
    for (const std::string& name : {std::string("IMG_0001.JPG"), kShellName, std::string("b.jpg")}) {
      std::ofstream(photos_ / name) << "x";
    }
    std::ofstream(dir_ / "off" / "o.jpg") << "x";
    std::ofstream(dir_ / "outside.jpg") << "x";
    std::ofstream(dir_ / "plain-file") << "x";
    fs::create_symlink(photos_ / "b.jpg", photos_ / "link.jpg");
    fs::create_directory_symlink(photos_, dir_ / "photos-link");
    const std::string p = photos_.string(), d = dir_.string();
    auto lib = open_library_db(library_paths(dir_ / "lib").library_db);
    ASSERT_TRUE(lib) << lib.error().text();
    ASSERT_TRUE(lib->execute_batch(
        "INSERT INTO folder (id, path, name, sort_key, managed) VALUES"
        " (1, '" +
        p + "', 'photos', 'a', 1), (2, '" + d +
        "/off', 'off', 'b', 0),"
        " (3, '" +
        d + "/photos-link', 'photos-link', 'c', 1), (4, '" + d +
        "/gone', 'gone', 'd', 1),"
        " (5, '" +
        d +
        "/plain-file', 'plain-file', 'e', 1);"
        "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height) VALUES"
        " (1, 1, 'IMG_0001.JPG', 0, 1, 1, 4, 3), (2, 1, '" +
        replace_quotes(kShellName) +
        "', 0, 1, 1, 4, 3),"
        " (3, 1, 'link.jpg', 0, 1, 1, 4, 3), (4, 1, 'sub', 0, 1, 1, 4, 3), (5, 1, 'gone.jpg', 0, 1, 1, 4, 3),"
        " (6, 2, 'o.jpg', 0, 1, 1, 4, 3), (7, 3, 'b.jpg', 1, 1, 1, 4, 3), (8, 1, '../outside.jpg', 0, 1, 1, 4, 3),"
        " (9, 1, '..', 0, 1, 1, 4, 3), (10, 1, 'b.jpg', 2, 1, 1, 4, 3);"));
    state_ = start_test_app(shell_, dir_ / "lib");
    state_->open_path = [this](const fs::path& path) -> Status<std::string> {
      opened_.push_back(path.string());
      if (launcher_fails_) return Err(std::string("no desktop"));
      return {};
    };
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string replace_quotes(std::string s) {
    for (std::size_t at = s.find('\''); at != std::string::npos; at = s.find('\'', at + 2)) s.insert(at, 1, '\'');
    return s;
  }
  std::string call(const std::string& name, const json& args) {
    const CommandAnswer a = shell_.invoke_and_wait(name, args);
    return (a.kind == CommandAnswer::Kind::Failure ? "error: " : "ok: ") + a.text;
  }
  static std::string text(const char* key) { return "error: " + translate_message("ja", key); }

  fs::path dir_, photos_;
  HeadlessShell shell_;
  std::shared_ptr<AppState> state_;
  std::vector<std::string> opened_;
  bool launcher_fails_ = false;
};

TEST_F(PathCommands, OnlyTheRegisteredRegularFileIsHandedOutOrOpened) {
  const std::string canonical = fs::canonical(photos_).string();
  EXPECT_EQ(call("managed_media_path", json{{"id", 1}}), "ok: " + json_string(canonical + "/IMG_0001.JPG"));
  // A folder given through a link resolves to the file in the link's target.
  EXPECT_EQ(call("managed_media_path", json{{"id", 7}}), "ok: " + json_string(canonical + "/b.jpg"));
  // A link, a folder, a missing file, an unmanaged folder, a name leaving the folder, "..",
  // another kind and an unknown id.
  for (std::int64_t id : {3, 4, 5, 6, 8, 9, 10, 99}) {
    EXPECT_EQ(call("managed_media_path", json{{"id", id}}), text("app.media_path_unavailable")) << id;
    EXPECT_EQ(call("open_media", json{{"id", id}}), text("app.open_media_unavailable")) << id;
  }
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(call("open_media", json{{"id", 2}}), "ok: null");
  EXPECT_EQ(opened_, (std::vector<std::string>{canonical + "/" + kShellName}));
  launcher_fails_ = true;
  EXPECT_EQ(call("open_media", json{{"id", 1}}), text("app.open_media_failed"));
}

TEST_F(PathCommands, FoldersOpenByTheirStoredPath) {
  EXPECT_EQ(call("open_folder_in_explorer", json{{"folderId", 1}}), "ok: null");
  EXPECT_EQ(call("open_folder_in_explorer", json{{"folderId", 3}}), "ok: null");  // a link to a folder
  EXPECT_EQ(opened_, (std::vector<std::string>{photos_.string(), (dir_ / "photos-link").string()}));
  for (std::int64_t id : {2, 99}) {
    EXPECT_EQ(call("open_folder_in_explorer", json{{"folderId", id}}), text("app.folder_missing")) << id;
  }
  for (std::int64_t id : {4, 5}) {
    EXPECT_EQ(call("open_folder_in_explorer", json{{"folderId", id}}), text("app.folder_missing_or_access_denied"))
        << id;
  }
  launcher_fails_ = true;
  EXPECT_EQ(call("open_folder_in_explorer", json{{"folderId", 1}}), text("app.explorer_open_failed"));
  EXPECT_EQ(opened_.size(), 3u);
}

TEST_F(PathCommands, PhotoIdsUnderRootsFollowPoliciesKindsAndFormats) {
  const std::string r = (dir_ / "r").string();
  {
    auto lib = open_library_db(state_->library.paths.library_db);
    ASSERT_TRUE(lib);
    ASSERT_TRUE(lib->execute_batch(
        "INSERT INTO folder (id, path, name, sort_key, managed) VALUES"
        " (20, '" +
        r + "', 'r', 'r', 1), (21, '" + r + "/x', 'x', 'r', 1), (22, '" + r +
        "/ex', 'ex', 'r', 1),"
        " (23, '" +
        r + "/ex/in', 'in', 'r', 1), (24, '" + r +
        "2', 'r2', 'r', 1);"
        "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height, duplicate_of) VALUES"
        " (31, 20, 'IMG_0001.JPG', 0, 1, 1, 4, 3, NULL), (32, 20, 'v.mp4', 1, 1, 1, 4, 3, NULL),"
        " (33, 20, 'dup.jpg', 0, 1, 1, 4, 3, 31), (34, 20, 'noext', 0, 1, 1, 4, 3, NULL),"
        " (35, 20, '.jpg', 0, 1, 1, 4, 3, NULL), (36, 20, 'dot.', 0, 1, 1, 4, 3, NULL),"
        " (37, 21, 'a.png', 0, 1, 1, 4, 3, NULL), (38, 22, 'e.jpg', 0, 1, 1, 4, 3, NULL),"
        " (39, 23, 'i.jpg', 0, 1, 1, 4, 3, NULL), (40, 24, 'r2.jpg', 0, 1, 1, 4, 3, NULL),"
        " (41, 21, 't.tif', 0, 1, 1, 4, 3, NULL);"
        "INSERT INTO root (path, policy) VALUES ('" +
        r + "', 2), ('" + r + "/ex', 0), ('" + r + "/ex/in', 1);"));
  }
  EXPECT_EQ(call("photo_ids_under_roots", json{{"paths", {r + "/", r + "/x"}}}), "ok: [31,37,39,41]");
  EXPECT_EQ(call("photo_ids_under_roots", json{{"paths", {r + "/x"}}}), "ok: [37,41]");
  EXPECT_EQ(call("photo_ids_under_roots", json{{"paths", {r + "2"}}}), "ok: []");  // under no root
  *state_->options->enabled_formats->lock().value() = {"JPG", "png"};
  EXPECT_EQ(call("photo_ids_under_roots", json{{"paths", {r}}}), "ok: [31,37,39]");
  EXPECT_EQ(call("photo_ids_under_roots", json{{"paths", json::array()}}), "ok: []");
  EXPECT_EQ(call("photo_ids_under_roots", json{{"paths", {r, ""}}}), "error: cannot make an empty path absolute");
  state_->options->enabled_formats->lock()->poison();
  EXPECT_EQ(call("photo_ids_under_roots", json{{"paths", {r}}}),
            "error: poisoned lock: another task failed inside");
}

TEST_F(PathCommands, BadArgumentsAnswerTheDispatcherTexts) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"managed_media_path", json::object(),
       "invalid args `id` for command `managed_media_path`: command managed_media_path missing required key id"},
      {"open_media", json{{"id", true}},
       "invalid args `id` for command `open_media`: expected a signed 64-bit integer, found the boolean true"},
      {"open_folder_in_explorer", json{{"folder_id", 1}},
       "invalid args `folderId` for command `open_folder_in_explorer`: command open_folder_in_explorer missing required key folderId"},
      {"open_folder_in_explorer", json{{"folderId", 1.0}},
       "invalid args `folderId` for command `open_folder_in_explorer`: expected a signed 64-bit integer, found the number 1.0"},
      {"photo_ids_under_roots", json{{"paths", "/p"}},
       "invalid args `paths` for command `photo_ids_under_roots`: expected a list of strings, found a string"},
      {"photo_ids_under_roots", json{{"paths", {1}}},
       "invalid args `paths` for command `photo_ids_under_roots`: element 0: expected a string, found the number 1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call(c.command, c.args), std::string("error: ") + c.error) << c.args.dump();
  EXPECT_TRUE(opened_.empty());
}

// The desktop's launcher behind the two commands, on a desktop made of private XDG folders: one
// that registers no application for photos and, for folders, one that cannot start; and one whose
// only application, named default for JPEG photos and folders in mimeapps.list, records what it
// was given. GIO reads its registry once per
// process, so each desktop is tried in a process of its own: a death test that re-runs this test
// alone, where run_on_desktop does the work and exits with what differed.
class DesktopLaunch : public PathCommands {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override {}

  struct Launch {
    pid_t pid = 0;
    std::string stdout_target, argument;
  };

  // Writes an application named default for `types`, running `program` with the entry's `extra` lines.
  static void register_default(const fs::path& desktop, const fs::path& program, const std::string& types,
                               const std::string& extra = "") {
    fs::permissions(program, fs::perms::owner_all);
    std::ofstream(desktop / "data/applications/torvel-test.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test\nExec=" << program.string() << " %f\nMimeType=" << types
        << ";\n"
        << extra;
    std::ofstream out(desktop / "config/mimeapps.list");
    out << "[Default Applications]\n";
    for (std::size_t begin = 0, end = 0; end != std::string::npos; begin = end + 1) {
      end = types.find(';', begin);
      out << types.substr(begin, end - begin) << "=torvel-test.desktop\n";
    }
  }

  [[noreturn]] void run_on_desktop(bool registered) {
    const fs::path desktop = fs::temp_directory_path() / ("torvel-desktop-" + std::to_string(::getpid()));
    fs::remove_all(desktop);
    for (const char* sub : {"data/applications", "config", "config-dirs", "data-dirs"}) {
      fs::create_directories(desktop / sub);
    }
    // The shared type database, so files have their usual types, with no application beside it.
    fs::create_directory_symlink("/usr/share/mime", desktop / "data-dirs" / "mime");
    ::setenv("XDG_DATA_HOME", (desktop / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (desktop / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (desktop / "data-dirs").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (desktop / "config-dirs").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (desktop / "no-bus").string()).c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    const fs::path record = desktop / "launched";
    const fs::path recorder = desktop / "recorder";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s %s %s\\n' \"$$\" \"$(readlink /proc/$$/fd/1)\" \"$1\" >> '"
                            << record.string() << "'\n";
    if (registered) {
      register_default(desktop, recorder, "image/jpeg;inode/directory");
    } else {
      // A file manager whose working folder is gone: GLib's spawn reports the failed chdir.
      register_default(desktop, recorder, "inode/directory", "Path=" + (desktop / "gone").string() + "\n");
    }
    PathCommands::SetUp();
    state_->open_path = nullptr;  // the desktop's own

    std::ostringstream differs;
    const auto expect = [&](const std::string& what, const std::string& got, const std::string& wanted) {
      if (got != wanted) differs << what << ": got \"" << got << "\", wanted \"" << wanted << "\"\n";
    };
    const std::string media = call("open_media", json{{"id", 2}});
    const std::string folder = call("open_folder_in_explorer", json{{"folderId", 1}});
    if (!registered) {
      expect("open_media", media, text("app.open_media_failed"));
      expect("open_folder_in_explorer", folder, text("app.explorer_open_failed"));
      expect("what was started", fs::exists(record) ? "the recorder" : "nothing", "nothing");
    } else {
      expect("open_media", media, "ok: null");
      expect("open_folder_in_explorer", folder, "ok: null");
      const std::vector<Launch> launches = wait_for_launches(record, 2);
      std::vector<std::string> arguments;
      for (const Launch& l : launches) {
        arguments.push_back(l.argument);
        expect("the program's standard output", l.stdout_target, "/dev/null");
        // No child of ours, running or a zombie: it outlives us and leaves nothing to reap.
        int status = 0;
        const bool ours = ::waitpid(l.pid, &status, WNOHANG) != -1 || errno != ECHILD;
        expect("the program is our child", ours ? "yes" : "no", "no");
      }
      std::sort(arguments.begin(), arguments.end());
      std::vector<std::string> wanted{fs::canonical(photos_).string() + "/" + kShellName, photos_.string()};
      std::sort(wanted.begin(), wanted.end());
      for (std::size_t i = 0; i < wanted.size(); ++i) {
        expect("argument " + std::to_string(i), i < arguments.size() ? arguments[i] : "(none)", wanted[i]);
      }
    }
    fs::remove_all(dir_);
    fs::remove_all(desktop);
    const std::string report = differs.str();
    std::fprintf(stderr, "%s", report.empty() ? "the desktop agreed\n" : report.c_str());
    std::fflush(stderr);
    std::_Exit(report.empty() ? 0 : 1);  // the app's threads end with the process
  }

  // The launches the recorder wrote, once `count` lines are complete or after 60 s.
  static std::vector<Launch> wait_for_launches(const fs::path& record, std::size_t count) {
    std::vector<Launch> launches;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (launches.size() < count && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      launches.clear();
      std::ifstream in(record);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (std::size_t end = text.find('\n'), begin = 0; end != std::string::npos;
           begin = end + 1, end = text.find('\n', begin)) {
        const std::string line = text.substr(begin, end - begin);
        const std::size_t a = line.find(' '), b = line.find(' ', a + 1);
        if (b == std::string::npos) continue;
        launches.push_back(
            {static_cast<pid_t>(std::atoi(line.c_str())), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
      }
    }
    return launches;
  }
};

TEST_F(DesktopLaunch, WithoutAnApplicationOrWhenItCannotStartTheOpenCommandsFail) {
  EXPECT_EXIT(run_on_desktop(false), ::testing::ExitedWithCode(0), "the desktop agreed");
}

TEST_F(DesktopLaunch, TheRegisteredApplicationGetsThePathAsNoChildOfOurs) {
  EXPECT_EXIT(run_on_desktop(true), ::testing::ExitedWithCode(0), "the desktop agreed");
}

}  // namespace
}  // namespace torvel
