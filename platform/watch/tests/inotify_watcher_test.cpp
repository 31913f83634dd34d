// The inotify watcher on real temporary trees: what a shell does to files and folders below a
// watched path reaches the sink, folders that appear are watched with their contents reported,
// links are not followed, a deleted root that comes back is watched again, the watch limit is an
// error, unwatch survives the kernel dropping a watch, and stop closes the sink.
#include "platform/watch/folder_watcher.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/inotify.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "library/core/channel.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

// Collects what the sink receives and lets a test wait, with a deadline, for one item.
class Recorder {
 public:
  WatchSink sink() {
    return [this](WatchItem item) {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(std::move(item));
      changed_.notify_all();
    };
  }

  // True once an event of `kind` (any kind when none) names `path`; false after 60 s.
  bool saw_event(const fs::path& path, std::optional<WatchEventKind> kind = std::nullopt) {
    return wait([&](const WatchItem& item) {
      const auto* ev = std::get_if<WatchEvent>(&item);
      return ev != nullptr && (!kind || ev->kind == *kind) &&
             std::find(ev->paths.begin(), ev->paths.end(), path.string()) != ev->paths.end();
    });
  }

  bool saw_error(WatchErrorKind kind) {
    return wait([&](const WatchItem& item) {
      const auto* e = std::get_if<WatchError>(&item);
      return e != nullptr && e->kind == kind;
    });
  }

  // Whether any event so far names a path below `folder`.
  bool any_event_below(const fs::path& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string prefix = folder.string() + "/";
    for (const auto& item : items_) {
      if (const auto* ev = std::get_if<WatchEvent>(&item)) {
        for (const auto& p : ev->paths) {
          if (p.rfind(prefix, 0) == 0) return true;
        }
      }
    }
    return false;
  }

 private:
  bool wait(const std::function<bool(const WatchItem&)>& match) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return std::any_of(items_.begin(), items_.end(), match); });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WatchItem> items_;
};

void write_file(const fs::path& path, const std::string& text = "x") {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "torvel-watch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base = fs::canonical(pattern);
    root = base / "root";
    outside = base / "outside";
    fs::create_directories(root / "a");
    fs::create_directories(outside);
    write_file(root / "a" / "old.jpg");
  }
  void TearDown() override {
    watcher.reset();
    fs::remove_all(base);
  }

  void start(InotifyHooks hooks = {}) {
    auto made = InotifyWatcher::create(recorder.sink(), std::move(hooks));
    ASSERT_TRUE(made) << made.error();
    watcher = std::move(*made);
    ASSERT_TRUE(watcher->watch(root.string()));
  }

  fs::path base, root, outside;
  Recorder recorder;
  std::unique_ptr<InotifyWatcher> watcher;
};

struct ShellCase {
  const char* name;
  std::function<void(const fs::path& root, const fs::path& outside)> act;
  const char* expected;  // relative to the root
  std::optional<WatchEventKind> kind;
};

TEST_F(WatcherTest, ChangesBelowTheRootReachTheSink) {
  const ShellCase cases[] = {
      {"create file", [](auto& r, auto&) { write_file(r / "a" / "new.jpg"); }, "a/new.jpg",
       WatchEventKind::Created},
      {"rewrite file", [](auto& r, auto&) { write_file(r / "a" / "old.jpg", "again"); }, "a/old.jpg",
       WatchEventKind::Modified},
      {"rename file away", [](auto& r, auto&) { fs::rename(r / "a" / "old.jpg", r / "a" / "moved.jpg"); },
       "a/old.jpg", WatchEventKind::MovedOut},
      {"rename file to", [](auto&, auto&) {}, "a/moved.jpg", WatchEventKind::MovedIn},
      {"delete file", [](auto& r, auto&) { fs::remove(r / "a" / "moved.jpg"); }, "a/moved.jpg",
       WatchEventKind::Removed},
      {"mkdir -p deep, file at the bottom",
       [](auto& r, auto&) {
         fs::create_directories(r / "p" / "q" / "s" / "t");
         write_file(r / "p" / "q" / "s" / "t" / "deep.jpg");
       },
       "p/q/s/t/deep.jpg", std::nullopt},
      {"file in a folder made before it was watched is still seen later",
       [](auto& r, auto&) { write_file(r / "p" / "q" / "later.jpg"); }, "p/q/later.jpg", WatchEventKind::Created},
      {"moved-in tree reports what it holds",
       [](auto& r, auto& o) {
         fs::create_directories(o / "tree" / "sub");
         write_file(o / "tree" / "one.jpg");
         write_file(o / "tree" / "sub" / "two.jpg");
         fs::rename(o / "tree", r / "tree");
       },
       "tree/sub/two.jpg", WatchEventKind::Created},
      {"moved-in tree is watched", [](auto& r, auto&) { write_file(r / "tree" / "sub" / "three.jpg"); },
       "tree/sub/three.jpg", WatchEventKind::Created},
      {"folder renamed inside the root is watched under its new name",
       [](auto& r, auto&) {
         fs::rename(r / "tree", r / "renamed");
         write_file(r / "renamed" / "sub" / "four.jpg");
       },
       "renamed/sub/four.jpg", WatchEventKind::Created},
      {"delete folder", [](auto& r, auto&) { fs::remove_all(r / "p"); }, "p", WatchEventKind::Removed},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.act(root, outside);
    EXPECT_TRUE(recorder.saw_event(root / c.expected, c.kind));
  }
}

TEST_F(WatcherTest, LinksBelowTheRootAreNotFollowed) {
  fs::create_directory_symlink(outside, root / "link");
  start();
  write_file(outside / "beyond.jpg");
  write_file(root / "a" / "marker.jpg");  // events arrive in order: after this, beyond.jpg's would have come
  ASSERT_TRUE(recorder.saw_event(root / "a" / "marker.jpg"));
  EXPECT_FALSE(recorder.any_event_below(root / "link"));
  EXPECT_FALSE(recorder.any_event_below(outside));
}

TEST_F(WatcherTest, AFolderMovedOutIsNoLongerWatched) {
  start();
  fs::rename(root / "a", outside / "a");
  ASSERT_TRUE(recorder.saw_event(root / "a", WatchEventKind::MovedOut));
  write_file(outside / "a" / "away.jpg");
  write_file(root / "marker.jpg");
  ASSERT_TRUE(recorder.saw_event(root / "marker.jpg"));
  EXPECT_FALSE(recorder.any_event_below(root / "a"));
  EXPECT_FALSE(recorder.any_event_below(outside));
}

TEST_F(WatcherTest, ARootThatIsALinkTheUserNamedIsFollowed) {
  fs::create_directory_symlink(root, base / "named");
  auto made = InotifyWatcher::create(recorder.sink());
  ASSERT_TRUE(made);
  watcher = std::move(*made);
  ASSERT_TRUE(watcher->watch((base / "named").string()));
  write_file(root / "a" / "through.jpg");
  EXPECT_TRUE(recorder.saw_event(base / "named" / "a" / "through.jpg", WatchEventKind::Created));
}

TEST_F(WatcherTest, ARootDeletedAndMadeAgainIsWatchedAgain) {
  start();
  fs::remove_all(root);
  ASSERT_TRUE(recorder.saw_event(root, WatchEventKind::Removed));
  fs::create_directories(root / "back");
  write_file(root / "back" / "photo.jpg");
  EXPECT_TRUE(recorder.saw_event(root / "back" / "photo.jpg"));
  write_file(root / "back" / "second.jpg");
  EXPECT_TRUE(recorder.saw_event(root / "back" / "second.jpg", WatchEventKind::Created));
  // A sibling of the root, seen only through the root's parent watch, is not reported.
  EXPECT_FALSE(recorder.any_event_below(outside));
}

TEST_F(WatcherTest, UnwatchSucceedsAfterTheKernelDroppedTheWatchAndOnlyOnce) {
  start();
  fs::remove_all(root);
  ASSERT_TRUE(recorder.saw_event(root, WatchEventKind::Removed));
  EXPECT_TRUE(watcher->unwatch(root.string()));
  EXPECT_FALSE(watcher->unwatch(root.string()));
  EXPECT_FALSE(watcher->unwatch((base / "never").string()));
  EXPECT_EQ(watcher->watch_count(), 0u);
}

TEST_F(WatcherTest, WatchRefusesWhatIsNotAFolder) {
  start();
  EXPECT_FALSE(watcher->watch((root / "a" / "old.jpg").string()));
  EXPECT_FALSE(watcher->watch((base / "missing").string()));
  // Watching a root twice is one watch.
  const std::size_t count = watcher->watch_count();
  EXPECT_TRUE(watcher->watch(root.string() + "/"));
  EXPECT_EQ(watcher->watch_count(), count);
}

// add_watch fails with ENOSPC for every folder whose name is "full", as at the system's limit.
InotifyHooks limit_at_full() {
  return {[](int fd, const char* path, std::uint32_t mask) {
    if (fs::path(path).filename() == "full") {
      errno = ENOSPC;
      return -1;
    }
    return ::inotify_add_watch(fd, path, mask);
  }};
}

TEST_F(WatcherTest, TheWatchLimitFailsWatchAndLeavesNoWatchBehind) {
  fs::create_directories(root / "a" / "full");
  auto made = InotifyWatcher::create(recorder.sink(), limit_at_full());
  ASSERT_TRUE(made);
  watcher = std::move(*made);
  auto watched = watcher->watch(root.string());
  ASSERT_FALSE(watched);
  EXPECT_NE(watched.error().find("watch limit"), std::string::npos) << watched.error();
  EXPECT_EQ(watcher->watch_count(), 0u);
  EXPECT_FALSE(watcher->unwatch(root.string()));
}

TEST_F(WatcherTest, TheWatchLimitMetByANewFolderIsAnErrorAndWatchingGoesOn) {
  start(limit_at_full());
  fs::create_directories(root / "full");
  EXPECT_TRUE(recorder.saw_error(WatchErrorKind::WatchLimit));
  write_file(root / "a" / "after.jpg");
  EXPECT_TRUE(recorder.saw_event(root / "a" / "after.jpg", WatchEventKind::Created));
}

// A sink held up while more changes are made than the kernel queues (fs.inotify.max_queued_events)
// makes a real overflow: it is an error, followed by a Rescan of the root, and a folder whose
// creation was among the lost events is watched afterwards.
TEST_F(WatcherTest, AQueueOverflowIsAnErrorThenARescanAndLostFoldersAreWatched) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  if (!(limit_file >> limit) || limit > 100000) GTEST_SKIP() << "queue limit unknown or too large";

  static std::mutex gate;  // outlives the watcher, whose sink takes it
  std::unique_lock<std::mutex> held(gate);
  auto made = InotifyWatcher::create([&](WatchItem item) {
    std::lock_guard<std::mutex> wait(gate);  // blocks the delivery thread until released
    recorder.sink()(std::move(item));
  });
  ASSERT_TRUE(made);
  watcher = std::move(*made);
  ASSERT_TRUE(watcher->watch(root.string()));
  // Each file is two events (created; written and closed): twice the queue, whatever the delivery
  // thread read before it blocked.
  for (long i = 0; i < limit; ++i) write_file(root / "a" / ("f" + std::to_string(i)));
  fs::create_directories(root / "lost");
  held.unlock();
  EXPECT_TRUE(recorder.saw_error(WatchErrorKind::QueueOverflow));
  EXPECT_TRUE(recorder.saw_event(root, WatchEventKind::Rescan));
  write_file(root / "lost" / "found.jpg");
  EXPECT_TRUE(recorder.saw_event(root / "lost" / "found.jpg", WatchEventKind::Created));
}

TEST_F(WatcherTest, StopEndsDeliveryAndDropsTheSink) {
  auto [tx, rx] = make_channel<WatchItem>();
  auto made =
      InotifyWatcher::create([tx = std::move(tx)](WatchItem item) mutable { (void)tx.send(std::move(item)); });
  ASSERT_TRUE(made);
  watcher = std::move(*made);
  ASSERT_TRUE(watcher->watch(root.string()));
  watcher->stop();
  watcher->stop();
  EXPECT_FALSE(watcher->watch(root.string()));
  EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
}

}  // namespace
}  // namespace torvel
