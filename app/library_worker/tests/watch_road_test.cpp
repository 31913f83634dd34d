// The watched library end to end: a running application watches its always roots through inotify,
// and changes made from outside (by this process and by `cp -r` and `mv`) bring the catalogue to
// match the disk. Each wait polls the catalogue until it matches or a generous deadline passes;
// nothing here proves a timing (the batcher's quiet period has its own tests on the fake clock).
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <thread>

#include "app/library_worker/tests/worker_fixture.h"
#include "library/db/open.h"

extern char** environ;

namespace torvel {
namespace {

using testing::AppRun;
using testing::finished_progress;
using testing::TempLibrary;
namespace fs = std::filesystem;

// Media path -> size, as the catalogue holds it or as the disk has it.
using Listing = std::map<std::string, std::int64_t>;

Listing catalogue(const LibraryPaths& paths) {
  const Listing unreadable{{"<catalogue not readable>", -1}};
  auto db = open_library_db_readonly(paths.library_db);
  if (!db) return unreadable;
  auto q = db->prepare(
      "SELECT folder.path, media.filename, media.size FROM media JOIN folder ON folder.id = media.folder_id");
  if (!q) return unreadable;
  Listing out;
  for (;;) {
    auto row = q->step();
    if (!row) return unreadable;
    if (!*row) break;
    out[*q->column_text(0) + "/" + *q->column_text(1)] = *q->column_int64(2);
  }
  return out;
}

Listing disk(const std::vector<fs::path>& roots) {
  Listing out;
  for (const fs::path& root : roots) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_regular_file() && it->path().extension() == ".jpg") {
        out[it->path().string()] = static_cast<std::int64_t>(it->file_size());
      }
    }
  }
  return out;
}

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Another program changing the tree: `argv` run to its end, which must be a clean exit.
void run_program(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ), 0) << argv[0];
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0];
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class WatchRoad : public TempLibrary {
 protected:
  void SetUp() override {
    TempLibrary::SetUp();
    root = fs::canonical(photos());
    fs::create_directories(root / "other");
    write_file(root / "sub" / "s.jpg", "\xFF\xD8\xFF\xD9");
  }
  void TearDown() override {
    app.reset();
    TempLibrary::TearDown();
  }

  // Starts the application, counting the scans it runs, and adds `roots` as the folder manager
  // does; each is scanned and then watched.
  void start(std::vector<fs::path> roots, InotifyHooks hooks = {}) {
    app.emplace(lib());
    LibraryWorkerOptions options;
    options.scan_services.at_step = [this](ScanStep step) {
      if (step == ScanStep::LockTaken) ++scans;
    };
    options.watch_hooks = std::move(hooks);
    ASSERT_TRUE(app->start(std::move(options)));
    for (const fs::path& r : roots) add_root(r);
    watched = std::move(roots);
  }

  // The request ends with the pause status after the finishing progress: by then the watches are set.
  void add_root(const fs::path& r) {
    app->log.clear();
    ASSERT_EQ(app->invoke("add_folder", {{"path", r.string()}}).text, "null");
    ASSERT_TRUE(app->log.wait_until([&](const std::vector<RecordedEvent>& events) {
      auto finish =
          std::find_if(events.begin(), events.end(), [&](const auto& e) { return finished_progress(e, r); });
      return finish != events.end() &&
             std::any_of(finish, events.end(), [](const auto& e) { return e.name == "worker-pause-status"; });
    }));
  }

  bool catalogue_matches_disk() {
    return eventually([&] { return catalogue(library_paths(lib())) == disk(watched); });
  }
  std::string difference() {
    return "catalogue: " + ::testing::PrintToString(catalogue(library_paths(lib()))) +
           "\ndisk: " + ::testing::PrintToString(disk(watched));
  }

  std::int64_t media_id(const fs::path& file) {
    auto db = open_library_db_readonly(library_paths(lib()).library_db);
    auto q = db->prepare(
        "SELECT media.id FROM media JOIN folder ON folder.id = media.folder_id "
        "WHERE folder.path = ?1 AND media.filename = ?2");
    (void)q->bind_text(1, file.parent_path().string());
    (void)q->bind_text(2, file.filename().string());
    return *q->step() ? *q->column_int64(0) : -1;
  }
  std::int64_t rating(std::int64_t id) {
    auto db = open_library_db_readonly(library_paths(lib()).library_db);
    if (!db) return -1;
    auto q = db->prepare("SELECT rating FROM media WHERE id = ?1");
    if (!q) return -1;
    (void)q->bind_int64(1, id);
    auto row = q->step();
    return row && *row ? *q->column_int64(0) : -1;
  }

  fs::path root;
  std::vector<fs::path> watched;
  std::optional<AppRun> app;
  std::atomic<int> scans{0};
};

TEST_F(WatchRoad, OutsideChangesBringTheCatalogueToMatchTheDisk) {
  fs::create_directories(dir_ / "outside" / "t");
  write_file(dir_ / "outside" / "t" / "1.jpg", "one");
  write_file(dir_ / "outside" / "2.jpg", "two");
  start({root});
  ASSERT_TRUE(catalogue_matches_disk()) << difference();

  const std::pair<const char*, std::function<void()>> steps[] = {
      {"a file created", [&] { write_file(root / "new.jpg", "1234"); }},
      {"a file renamed", [&] { fs::rename(root / "new.jpg", root / "renamed.jpg"); }},
      {"a file rewritten", [&] { write_file(root / "renamed.jpg", "longer than before"); }},
      {"folders made with mkdir -p and filled",
       [&] {
         fs::create_directories(root / "n" / "deep");
         write_file(root / "n" / "deep" / "x.jpg", "x");
         write_file(root / "n" / "y.jpg", "y");
       }},
      {"a folder renamed by mv",
       [&] {
         run_program({"mv", (root / "n").string(), (root / "m").string()});
       }},
      {"a tree moved in by mv",
       [&] {
         run_program({"mv", (dir_ / "outside").string(), (root / "in").string()});
       }},
      {"a folder moved out by mv",
       [&] {
         run_program({"mv", (root / "m").string(), (dir_ / "away").string()});
       }},
      {"a file deleted", [&] { fs::remove(root / "in" / "t" / "1.jpg"); }},
      {"a folder deleted", [&] { fs::remove_all(root / "sub"); }},
  };
  for (const auto& [name, change] : steps) {
    const Listing before = disk(watched);
    change();
    ASSERT_NE(disk(watched), before) << name << ": the step must change what is catalogued";
    EXPECT_TRUE(catalogue_matches_disk()) << name << "\n" << difference();
  }

  // A 500-file tree copied in by cp -r is one rescan of the copied folder (its subfolders are
  // covered by it); a later change in another folder, one quiet period on, is one more.
  for (int f = 0; f < 5; ++f) {
    fs::create_directories(dir_ / "tree" / ("f" + std::to_string(f)));
    for (int i = 0; i < 100; ++i) {
      write_file(dir_ / "tree" / ("f" + std::to_string(f)) / (std::to_string(i) + ".jpg"), std::to_string(i));
    }
  }
  const int before = scans;
  run_program({"cp", "-r", (dir_ / "tree").string(), (root / "copy").string()});
  ASSERT_EQ(disk({root / "copy"}).size(), 500u);
  EXPECT_TRUE(catalogue_matches_disk()) << difference();
  write_file(root / "other" / "sentinel.jpg", "s");
  EXPECT_TRUE(catalogue_matches_disk()) << difference();
  EXPECT_EQ(scans - before, 2);
}

TEST_F(WatchRoad, OwnSidecarWritesCauseNoRescanAndASidecarReplacedFromOutsideIsImported) {
  start({root});
  const std::int64_t id = media_id(root / "sub" / "s.jpg");
  ASSERT_GT(id, 0);
  const fs::path sidecar = root / "sub" / ".lumora-desk.json";
  // A rating written (the sidecar is created) and then undone (nothing is left, so the sidecar is
  // deleted), then a change elsewhere, rescanned alone: had the sidecar's folder been listed too,
  // the batch would hold two folders.
  for (const int value : {2, 0}) {
    const int before = scans;
    ASSERT_EQ(app->invoke("set_rating", {{"ids", {id}}, {"rating", value}}).text, "[]");  // no folder failed
    ASSERT_EQ(fs::exists(sidecar), value != 0);
    const fs::path sentinel = root / "other" / ("sentinel" + std::to_string(value) + ".jpg");
    write_file(sentinel, "s");
    ASSERT_TRUE(catalogue_matches_disk()) << difference();
    EXPECT_EQ(scans - before, 1) << "rating " << value;
    EXPECT_EQ(rating(id), value);
  }

  // Another program writes a sidecar the way editors save: a new file renamed over the name.
  nlohmann::json doc;
  doc["files"]["s.jpg"]["rating"] = 5;
  doc["files"]["s.jpg"]["tags"] = {"from outside"};
  doc["version"] = 1;
  write_file(root / "sub" / "replacement", doc.dump());
  fs::rename(root / "sub" / "replacement", sidecar);
  EXPECT_TRUE(eventually([&] { return rating(id) == 5; })) << "rating " << rating(id);
}

TEST_F(WatchRoad, ARootDeletedAndRecreatedIsWatchedAgain) {
  start({root});
  fs::remove_all(root);
  fs::create_directories(root / "back");
  write_file(root / "back" / "b.jpg", "b");
  EXPECT_TRUE(catalogue_matches_disk()) << difference();
  write_file(root / "back" / "later.jpg", "later");
  EXPECT_TRUE(catalogue_matches_disk()) << difference();
}

TEST_F(WatchRoad, TheWatchLimitIsAWatchFailureAndNothingElseStops) {
  const fs::path full_root = dir_ / "full-root";
  fs::create_directories(full_root);
  write_file(full_root / "r.jpg", "r");
  start({root}, {[](int fd, const char* path, std::uint32_t mask) {
          if (fs::path(path).filename().string().rfind("full", 0) == 0) {
            errno = ENOSPC;
            return -1;
          }
          return ::inotify_add_watch(fd, path, mask);
        }});
  auto watch_failure = [&](const fs::path& folder) {
    const std::string expected = R"({"root":")" + folder.string() +
                                 R"(","kind":"watch","message":"Could not start monitoring: inotify watch limit )"
                                 R"(reached (fs.inotify.max_user_watches): )" +
                                 folder.string() + R"("})";
    return app->log.wait_for(
        [&](const RecordedEvent& e) { return e.name == "scan-failure" && e.payload == expected; });
  };

  // A folder that appears below a watched root and cannot be watched.
  app->log.clear();
  fs::create_directories(root / "full");
  write_file(root / "full" / "f.jpg", "f");
  EXPECT_TRUE(watch_failure(root / "full"));
  EXPECT_TRUE(catalogue_matches_disk()) << difference();

  // A root that cannot be watched after its scan: it is catalogued, the other root stays watched.
  add_root(full_root);
  watched.push_back(full_root);
  EXPECT_TRUE(watch_failure(full_root));
  write_file(root / "other" / "after.jpg", "after");
  EXPECT_TRUE(catalogue_matches_disk()) << difference();
}

}  // namespace
}  // namespace torvel
