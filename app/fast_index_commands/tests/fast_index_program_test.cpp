// The fast index through the real program, its helper started directly: with the index switched
// on, scans of a root on a read-only NTFS mount come from the helper's candidates once the volume
// has warmed up, and leave the catalogue the walk made unchanged; a helper killed under the
// program makes the next scan walk with nothing lost; switched off, scans walk again. A SIGTERM
// while a volume warms up ends the program within a bound far above what its shutdown takes, even
// with a helper that does not answer.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/lifecycle/tests/program_child.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"
#include "platform/ntfs/tests/ntfs_images.h"
#include "platform/ntfs/tests/raw_image.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

struct ScanLine {
  std::string source;
  std::string text;
};

// Every catalogued file: its path, size and modification time, in path order.
std::vector<std::string> catalogue(const fs::path& lib) {
  std::vector<std::string> rows;
  auto db = open_library_db_readonly(library_paths(lib).library_db);
  EXPECT_TRUE(db);
  if (!db) return rows;
  auto st = db->prepare(
      "SELECT f.path || '/' || m.filename || ' ' || m.size || ' ' || m.mtime FROM media m JOIN folder f ON f.id = "
      "m.folder_id ORDER BY 1");
  EXPECT_TRUE(st);
  while (st && st->step().value_or(false)) rows.push_back(st->column_text(0).value_or(""));
  return rows;
}

// The helper that `program` started: the process whose command line is the helper call naming
// `program` as its parent; -1 when there is none.
pid_t helper_of(pid_t program) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\0', at);
      args.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (args.size() == 5 && args[1] == "--ntfs-index-helper" && args[4] == std::to_string(program)) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return -1;
}

TEST(FastIndexProgram, ScansUseTheHelperOnceTheVolumeIsWarmAndWalkWhenSwitchedOff) {
  const fs::path dir = fs::temp_directory_path() / ("fi-program-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "lib");
  const fs::path image = dir / "vol.img";
  ASSERT_TRUE(testing::make_ntfs_image(image, 32));
  // 40 folders of 5 photos: more than 32 folders, so the root is not a small one.
  std::string commands = "dir /Photos\n";
  for (int i = 0; i < 40; ++i) {
    commands += "dir /Photos/f" + std::to_string(i) + "\nfiles /Photos/f" + std::to_string(i) + " p 5 jpg\n";
  }
  commands += "journal 31\n";
  ASSERT_TRUE(testing::fill_ntfs_image(image, commands));
  const fs::path mnt = dir / "mnt";
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{dir};  // after the mount below is undone
  testing::NtfsMount mount(image, mnt, true);
  if (!mount.mounted()) GTEST_SKIP() << "ntfs-3g cannot mount here (no /dev/fuse or no permission)";
  const std::string root = (mnt / "Photos").string();

  testing::ProgramChild program(dir / "lib", {"--headless"}, true, {"LUMORA_FAST_INDEX_LAUNCH=direct"});
  const auto command = [&](const std::string& name, const nlohmann::json& args) {
    program.send(nlohmann::json{{"cmd", name}, {"args", args}}.dump());
  };
  const auto next_scan = [&]() -> std::optional<ScanLine> {
    std::optional<ScanLine> found;
    const bool seen = program.wait_error_line([&](const std::string& l) {
      if (l.rfind("[scan] " + root + ": ", 0) != 0) return false;
      const auto at = l.find("enumeration_source: \"");
      const auto from = at + 21;
      found = ScanLine{at == std::string::npos ? "" : l.substr(from, l.find('"', from) - from), l};
      return true;
    });
    return seen ? found : std::nullopt;
  };

  command("add_folder", {{"path", root}});
  auto walked = next_scan();
  ASSERT_TRUE(walked);
  EXPECT_EQ(walked->source, "walk") << walked->text;
  const std::vector<std::string> walked_catalogue = catalogue(dir / "lib");
  EXPECT_EQ(walked_catalogue.size(), 200u);

  // Switching on rescans the roots: the first scan walks while the volume warms up; the scans
  // after the warm-up take the helper's candidates.
  std::optional<ScanLine> fast;
  for (int attempt = 0; attempt < 40 && !fast; ++attempt) {
    command("set_fast_index_enabled", {{"enabled", true}});
    auto scan = next_scan();
    ASSERT_TRUE(scan);
    if (scan->source == "ntfs_candidates") fast = scan;
  }
  ASSERT_TRUE(fast) << ::testing::PrintToString(program.lines());
  EXPECT_NE(fast->text.find("removed: 0"), std::string::npos) << fast->text;
  EXPECT_NE(fast->text.find("files: 200"), std::string::npos) << fast->text;
  EXPECT_EQ(catalogue(dir / "lib"), walked_catalogue);

  // The helper dies under the program: the next scan's enumeration fails and the root is walked,
  // every catalogued file kept.
  const pid_t helper = helper_of(program.pid());
  ASSERT_GT(helper, 0);
  ASSERT_EQ(::kill(helper, SIGKILL), 0);
  command("add_folder", {{"path", root}});
  auto after_kill = next_scan();
  ASSERT_TRUE(after_kill);
  EXPECT_EQ(after_kill->source, "walk_fallback") << after_kill->text;
  EXPECT_NE(after_kill->text.find("fallback_reason: Some("), std::string::npos) << after_kill->text;
  EXPECT_NE(after_kill->text.find("removed: 0"), std::string::npos) << after_kill->text;
  EXPECT_EQ(catalogue(dir / "lib"), walked_catalogue);

  command("set_fast_index_enabled", {{"enabled", false}});
  command("add_folder", {{"path", root}});
  auto off = next_scan();
  ASSERT_TRUE(off);
  EXPECT_EQ(off->source, "walk") << off->text;
  program.close_input();
  EXPECT_EQ(program.wait_exit(), 0);
}

// True once the process `pid` (not yet reaped) has ended, at most `limit` later.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  ::close(fd);
  return ended;
}

TEST(FastIndexProgram, ASigtermDuringAWarmUpEndsTheProgramPromptly) {
  const fs::path dir = fs::temp_directory_path() / ("fi-warmup-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "lib");
  const fs::path image = dir / "vol.img";
  ASSERT_TRUE(testing::make_ntfs_image(image, 64));
  // A root of 40 folders (not a small one), and elsewhere a file with 1,000 names, which its
  // attribute list finds in extension records.
  std::string commands = "dir /Photos\n";
  for (int i = 0; i < 40; ++i)
    commands += "dir /Photos/f" + std::to_string(i) + "\nfile /Photos/f" + std::to_string(i) + "/p.jpg\n";
  commands += testing::thousand_names_commands() + "journal 31\n";
  ASSERT_TRUE(testing::fill_ntfs_image(image, commands));
  const fs::path mnt = dir / "mnt";
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{dir};
  testing::NtfsMount mount(image, mnt, true);
  if (!mount.mounted()) GTEST_SKIP() << "ntfs-3g cannot mount here (no /dev/fuse or no permission)";
  // Then /b and that file (made a folder) name each other as parent: a pass that walks the loop
  // round and round reads the 1,000 names at every turn.
  testing::make_folder_loop(image);
  const std::string root = (mnt / "Photos").string();

  testing::ProgramChild program(dir / "lib", {"--headless"}, true, {"LUMORA_FAST_INDEX_LAUNCH=direct"});
  const auto command = [&](const std::string& name, const nlohmann::json& args) {
    program.send(nlohmann::json{{"cmd", name}, {"args", args}}.dump());
  };
  const auto scanned = [&] {
    return program.wait_error_line([&](const std::string& l) { return l.rfind("[scan] " + root + ": ", 0) == 0; });
  };
  const auto answered = [&] {
    return program.wait_line(
        [](const std::string& l) { return l.rfind("{\"ok\":", 0) == 0 || l.rfind("{\"error\":", 0) == 0; });
  };
  command("add_folder", {{"path", root}});
  ASSERT_TRUE(scanned());
  ASSERT_TRUE(answered());
  // Switching on answers once the helper is ready, and rescans the root, which starts the
  // volume's warm-up before it walks. The helper is stopped in between, as one busy with a long
  // pass would be: the warm-up waits for an answer that does not come.
  command("set_fast_index_enabled", {{"enabled", true}});
  ASSERT_TRUE(answered());
  const pid_t helper = helper_of(program.pid());
  ASSERT_GT(helper, 0) << ::testing::PrintToString(program.lines());
  ASSERT_EQ(::kill(helper, SIGSTOP), 0);
  ASSERT_TRUE(scanned());
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  // Its standard error is read on, so that the program never waits on a full pipe.
  std::thread drain([&] { (void)program.wait_error_line([](const std::string&) { return false; }); });
  const bool ended = ends_within(program.pid(), std::chrono::seconds(20));
  if (!ended) program.kill_now();
  drain.join();
  ASSERT_TRUE(ended) << "the program was still running 20 s after its SIGTERM";
  EXPECT_EQ(program.wait_exit(), 0);
}

}  // namespace
}  // namespace torvel
