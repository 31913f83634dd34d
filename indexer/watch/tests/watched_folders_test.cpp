// The watched set: update_watch_targets against a scripted watcher (which calls it makes, in which
// order, and what a failure leaves), the failure reports, and the whole road on a real tree: the
// inotify watcher through the sink and the batcher to the list of changed folders.
#include "indexer/watch/watched_folders.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <sys/inotify.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "indexer/files/tests/temp_dir.h"
#include "indexer/watch/changed_path_batcher.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// Records "watch P" / "unwatch P" and fails the calls named in `failing`.
class ScriptedWatcher final : public FolderWatcher {
 public:
  // The call list is borrowed, not owned, so it must outlive the watcher; two watchers can write
  // to one list in turn.
  explicit ScriptedWatcher(Calls* calls, std::set<std::string> failing)
      : calls_(calls), failing_(std::move(failing)) {}
  Status<> watch(const std::string& path) override { return call("watch " + path); }
  Status<> unwatch(const std::string& path) override { return call("unwatch " + path); }

 private:
  // The call is recorded before it is refused, so a failed call also appears in the expected
  // lists.
  Status<> call(std::string what) {
    calls_->push_back(what);
    if (failing_.count(what) > 0) return Err("refused: " + what);
    return Ok();
  }
  Calls* calls_;
  std::set<std::string> failing_;
};

TEST(UpdateWatchTargets, CallsAndWhatAFailureLeaves) {
  struct Case {
    const char* name;
    PathSet watched;
    std::vector<std::string> wanted;
    // Entries are whole calls such as "watch /b", so watching and unwatching one path can fail
    // independently.
    std::set<std::string> failing;
    Calls calls;
    // The watched set the update must leave: paths whose watch succeeded are in it, and a path
    // whose unwatch failed stays.
    PathSet after;
    bool ok;
  };
  const Case cases[] = {
      {"a root below another gets no watch of its own", {}, {"/p", "/p/2020"}, {}, {"watch /p"}, {"/p"}, true},
      {"the same path twice is one watch", {}, {"/a", "/a/"}, {}, {"watch /a"}, {"/a"}, true},
      {"wanted equals watched: no call", {"/a", "/b"}, {"/b", "/a"}, {}, {}, {"/a", "/b"}, true},
      {"removals first, then additions; shared paths untouched",
       {"/a", "/b"},
       {"/b", "/c"},
       {},
       {"unwatch /a", "watch /c"},
       {"/b", "/c"},
       true},
      {"a failed unwatch stops everything and keeps the path",
       {"/a"},
       {"/b", "/c"},
       {"unwatch /a"},
       {"unwatch /a"},
       {"/a"},
       false},
      {"a failed watch stops the additions after it", {}, {"/b", "/c"}, {"watch /b"}, {"watch /b"}, {}, false},
      {"an empty list unwatches everything", {"/a", "/b"}, {}, {}, {"unwatch /a", "unwatch /b"}, {}, true},
      {"nothing wanted, nothing watched: no call", {}, {}, {}, {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Calls calls;
    // The state starts with the case's watched set without any call being recorded, so the list
    // holds only what the update itself does.
    WatchState state{std::make_unique<ScriptedWatcher>(&calls, c.failing), c.watched};
    const auto done = update_watch_targets(state, c.wanted);
    EXPECT_EQ(done.has_value(), c.ok);
    if (!c.ok) {
      // A search limited to position 0 is a prefix test: the watcher's own text must come first in
      // the error.
      EXPECT_EQ(done.error().rfind("refused: ", 0), 0u) << done.error();
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(state.watched, c.after);
  }
}

TEST(UpdateWatchTargets, TheNextUpdateRetriesOnlyWhatIsMissing) {
  Calls calls;
  // The first update watches /a, is refused at /b and never reaches /c, which leaves only /a in
  // the watched set.
  std::set<std::string> failing{"watch /b"};
  WatchState state{std::make_unique<ScriptedWatcher>(&calls, failing), {}};
  ASSERT_FALSE(update_watch_targets(state, {"/a", "/b", "/c"}));
  // Only the watcher is replaced; the watched set and the call list carry over. The second update
  // therefore skips /a and adds "watch /b" and "watch /c" to the two calls already recorded.
  state.watcher = std::make_unique<ScriptedWatcher>(&calls, std::set<std::string>{});
  ASSERT_TRUE(update_watch_targets(state, {"/a", "/b", "/c"}));
  EXPECT_EQ(calls, (Calls{"watch /a", "watch /b", "watch /b", "watch /c"}));
}

TEST(WantedWatchTargets, AlwaysRootsInListOrderAndNothingWhenTheRootsCannotBeLoaded) {
  const std::vector<RootSetting> roots{{"/z", RootPolicy::Always},
                                       {"/once", RootPolicy::Once},
                                       {"/x", RootPolicy::Excluded},
                                       {"/a", RootPolicy::Always}};
  // "/z" stays ahead of "/a": the result follows the settings list and is not sorted.
  EXPECT_EQ(wanted_watch_targets(roots), (std::vector<std::string>{"/z", "/a"}));
  EXPECT_TRUE(wanted_watch_targets(Err(std::string("roots.json is damaged"))).empty());
}

TEST(WatchFailureReports, LinesAndMessagesOfBothRows) {
  const auto start = watch_start_failure("en", "/photos", "limit");
  EXPECT_EQ(start.stderr_line, "[watch] /photos: limit\n");
  EXPECT_EQ(start.failure, (WatchFailure{"/photos", "Could not start monitoring: limit"}));
  // A refresh failure covers several roots at once, so they are joined into one string, with "、"
  // in Japanese and ", " in English; the stderr line names none of them.
  const auto refresh = watch_refresh_failure("ja", {"/a", "/b"}, "limit");
  EXPECT_EQ(refresh.stderr_line, "[watch] 監視先の更新に失敗: limit\n");
  EXPECT_EQ(refresh.failure, (WatchFailure{"/a、/b", "監視先の更新に失敗しました: limit"}));
  EXPECT_EQ(watch_refresh_failure("en", {"/a", "/b"}, "x").failure.root, "/a, /b");
}

// The whole road on a real tree, on the system clock: waits end as soon as the expected list
// arrives and fail after a deadline.
class WatchRoadTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root); }
  // The order matters: the stop flag made in start() is never set, so the batcher returns only
  // when its channel closes, and joining it before the watcher is gone would wait forever. The
  // join also has to happen before the mutex and the vectors its callback uses are destroyed.
  void TearDown() override {
    state.watcher.reset();  // closes the channel, which ends the batcher
    (void)batcher.join();
  }

  // Builds the chain from its end to its start: channel, watcher with the sending end, batcher
  // with the receiving end, then the watch on the root. A failed ASSERT in here leaves only this
  // function, not the test that called it.
  void start(InotifyHooks hooks = {}) {
    auto [tx, rx] = make_channel<WatchItem>();
    auto made = InotifyWatcher::create(
        make_watch_sink(std::move(tx), [this](WatchFailure f) { record(&failures, std::move(f)); }),
        std::move(hooks));
    ASSERT_TRUE(made);
    state.watcher = std::move(*made);
    batcher = spawn_path_batcher(
        std::move(rx), [this](std::vector<std::string> f) { record(&batches, std::move(f)); },
        std::make_shared<std::atomic<bool>>(false));
    ASSERT_TRUE(update_watch_targets(state, {root.string()}));
  }

  // The batcher's thread calls this while the test's thread reads the vectors, hence the lock
  // around each append.
  template <class T>
  void record(std::vector<T>* into, T value) {
    std::lock_guard<std::mutex> lock(mutex);
    into->push_back(std::move(value));
    changed.notify_all();
  }

  // True once a batch holds `folder`; false after 60 s.
  bool batch_with(const fs::path& folder) {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is checked before the first wait and looks through every batch since start(),
    // so a batch that arrived earlier counts too.
    return changed.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& b : batches) {
        if (std::find(b.begin(), b.end(), folder.string()) != b.end()) return true;
      }
      return false;
    });
  }

  testing::TempDir dir;
  // Made canonical because folders are compared as text: a symbolic link in the temporary path
  // could otherwise make equal folders look different. The order of dir, base and root matters, as
  // each is initialised from the one before.
  fs::path base = fs::canonical(dir.path());
  fs::path root = base / "root";
  WatchState state;
  NamedThread batcher;
  // Guards batches and failures; it is not recursive, so a test must not hold it while calling
  // batch_with.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<std::string>> batches;
  std::vector<WatchFailure> failures;
};

TEST_F(WatchRoadTest, ACopiedTreeIsOneFolderToRescan) {
  start();
  // The source tree lies beside the watched root, not below it, so only the copy produces events.
  fs::create_directories(base / "src" / "inner");
  for (int i = 0; i < 50; ++i) std::ofstream(base / "src" / "inner" / (std::to_string(i) + ".jpg")) << i;
  fs::copy(base / "src", root / "copy", fs::copy_options::recursive);
  ASSERT_TRUE(batch_with(root / "copy"));
  // The batcher is still running and may append another batch during the loop.
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& b : batches) {
    EXPECT_EQ(std::count(b.begin(), b.end(), (root / "copy" / "inner").string()), 0)
        << "the inner folder is covered by the copied one";
  }
}

TEST_F(WatchRoadTest, ARootDeletedAndRecreatedIsWatchedAgain) {
  start();
  fs::remove_all(root);
  fs::create_directories(root / "new");
  // Waiting here separates two flushes. Were the root and the later photo's folder gathered in one
  // flush, the nested folder would be dropped and root/new would never be listed by itself.
  ASSERT_TRUE(batch_with(root));
  // The photo is written into a folder made after the deletion, so its batch shows that the new
  // tree is watched, not just that the root came back.
  std::ofstream(root / "new" / "later.jpg") << "x";
  EXPECT_TRUE(batch_with(root / "new"));
  EXPECT_TRUE(update_watch_targets(state, {}));  // unwatching the recreated root still works
}

TEST_F(WatchRoadTest, TheWatchLimitIsAFailureAndWatchingGoesOn) {
  // Stands in for the system call: a folder named exactly "full" gets ENOSPC, the error inotify
  // gives at its watch limit, and other paths reach the real call.
  start({[](int fd, const char* path, std::uint32_t mask) {
    if (fs::path(path).filename() == "full") {
      errno = ENOSPC;
      return -1;
    }
    return ::inotify_add_watch(fd, path, mask);
  }});
  // "full" is created before "fine", so the refusal comes first and the later batch shows that
  // watching survived it.
  fs::create_directories(root / "full");
  fs::create_directories(root / "fine");
  std::ofstream(root / "fine" / "a.jpg") << "x";
  ASSERT_TRUE(batch_with(root / "fine"));
  std::lock_guard<std::mutex> lock(mutex);
  // Exactly one report is expected, and it names the refused folder rather than the watched root
  // above it.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].root, (root / "full").string());
  EXPECT_NE(failures[0].message.find("inotify watch limit reached"), std::string::npos) << failures[0].message;
}

}  // namespace
}  // namespace torvel
