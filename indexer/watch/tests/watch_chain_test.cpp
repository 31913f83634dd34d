// The watch chain as its owner uses it, on a real tree: the refresh watches the roots, changes
// below them reach the rescan sink and an unwatchable folder the failure callback; dropping the
// refresh ends the batcher by itself, and stop() ends it whether or not the refresh is still held.
#include "indexer/watch/watch_chain.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <sys/inotify.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "indexer/files/tests/temp_dir.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

// Tells its waiter when the last copy of the rescan sink holding it is gone: the batcher's thread
// has ended.
struct SinkGone {
  std::promise<void> gone;
  ~SinkGone() { gone.set_value(); }
};

class WatchChainTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root); }

  // The folders "full..." cannot be watched, as if the system's watch limit were reached.
  static InotifyHooks limit_at_full() {
    return {[](int fd, const char* path, std::uint32_t mask) {
      if (fs::path(path).filename().string().rfind("full", 0) == 0) {
        errno = ENOSPC;
        return -1;
      }
      return ::inotify_add_watch(fd, path, mask);
    }};
  }

  WatchChain open() {
    auto chain = WatchChain::open(
        [this](WatchFailure failure) {
          std::lock_guard<std::mutex> lock(mutex);
          failures.push_back(std::move(failure));
          changed.notify_all();
        },
        limit_at_full());
    EXPECT_TRUE(chain) << chain.error();
    return std::move(*chain);
  }

  // A rescan sink that records each batch; `gone` is told when the sink is dropped.
  ChangedFoldersSink recorder(std::future<void>* gone = nullptr) {
    auto token = std::make_shared<SinkGone>();
    if (gone != nullptr) *gone = token->gone.get_future();
    return [this, token](std::vector<std::string> folders) {
      std::lock_guard<std::mutex> lock(mutex);
      batches.push_back(std::move(folders));
      changed.notify_all();
    };
  }

  // Waits (60 s at most) until a batch holds `folder` and `failed` failures came.
  bool delivered(const fs::path& folder, std::size_t failed) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] {
      if (failures.size() < failed) return false;
      for (const auto& b : batches) {
        if (std::find(b.begin(), b.end(), folder.string()) != b.end()) return true;
      }
      return false;
    });
  }

  testing::TempDir dir;
  fs::path root = fs::canonical(dir.path()) / "root";
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<std::string>> batches;
  std::vector<WatchFailure> failures;
};

TEST_F(WatchChainTest, ChangesBelowARefreshedRootReachTheRescanSinkAndAFolderNotWatchedTheFailures) {
  WatchChain chain = open();
  WatchRefresh refresh = chain.take_refresh();
  ASSERT_TRUE(refresh);
  EXPECT_FALSE(chain.take_refresh()) << "the refresh is handed out once";
  chain.start_batcher(recorder());
  ASSERT_TRUE(refresh({root.string()}));

  fs::create_directories(root / "full");
  fs::create_directories(root / "fine");
  std::ofstream(root / "fine" / "a.jpg") << "x";
  ASSERT_TRUE(delivered(root / "fine", 1));
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].root, (root / "full").string());
  }
  EXPECT_TRUE(refresh({}));
  EXPECT_TRUE(chain.stop());
}

TEST_F(WatchChainTest, TheBatcherEndsWhenTheRefreshIsDroppedAndStopEndsItInAnyCase) {
  {
    WatchChain chain = open();
    WatchRefresh refresh = chain.take_refresh();
    std::future<void> gone;
    chain.start_batcher(recorder(&gone));
    ASSERT_TRUE(refresh({root.string()}));
    refresh = nullptr;  // the worker's end: the watcher stops and closes the batcher's channel
    EXPECT_EQ(gone.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the batcher outlived the watcher";
    EXPECT_TRUE(chain.stop());
  }
  const struct {
    const char* name;
    bool take_refresh;
    bool start;
  } cases[] = {
      {"the refresh still held by the chain", false, true},
      {"the refresh held by its taker", true, true},
      {"a batcher never started", true, false},
  };
  for (const auto& c : cases) {
    WatchChain chain = open();
    WatchRefresh refresh;
    if (c.take_refresh) refresh = chain.take_refresh();
    if (c.start) chain.start_batcher(recorder());
    EXPECT_TRUE(chain.stop()) << c.name;
    EXPECT_TRUE(chain.stop()) << c.name << ": a second stop";
  }
}

}  // namespace
}  // namespace torvel
