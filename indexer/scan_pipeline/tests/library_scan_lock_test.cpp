// Two processes scanning one library: the second waits for the first (and says so), can be
// cancelled while it waits, and is never kept out by a holder that was killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "indexer/scan_pipeline/library_scan_lock.h"
#include "indexer/scan_pipeline/run_scan.h"
#include "indexer/scan_pipeline/tests/scan_fixture.h"
#include "library/core/clock.h"

namespace torvel {
namespace {

using namespace torvel::testing;

// Another process holding the library's scan lock until it is told to let go (or is killed).
class OtherProcessScan {
 public:
  explicit OtherProcessScan(const LibraryPaths& lib) {
    int held[2], release[2];
    if (::pipe(held) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(held[0]);
      ::close(release[1]);
      std::atomic<bool> never{false};
      const ScanControl control{&never, nullptr, true};
      auto lock = lock_library_scan(lib, control, system_clock(), std::chrono::milliseconds(25));
      const char ok = lock ? 'L' : 'E';
      (void)!::write(held[1], &ok, 1);
      char c;
      (void)!::read(release[0], &c, 1);  // returns when the parent writes or goes
      ::_exit(0);
    }
    ::close(held[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    char c = 0;
    if (::read(held[0], &c, 1) != 1 || c != 'L') throw std::runtime_error("the child took no lock");
    ::close(held[0]);
  }
  ~OtherProcessScan() { finish(); }

  // Lets go of the lock and waits until the process has ended.
  void finish() {
    if (release_fd_ >= 0) {
      ::close(release_fd_);
      release_fd_ = -1;
    }
    if (pid_ > 0) {
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    finish();
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
};

// A clock whose every wait runs `on_wait` with the number of waits so far.
class WaitClock final : public Clock {
 public:
  explicit WaitClock(std::function<void(int)> on_wait) : on_wait_(std::move(on_wait)) {}
  Instant now() const override { return {}; }
  WallTime wall_now() const override { return {}; }
  void sleep_for(std::chrono::nanoseconds) override { on_wait_(++waits); }
  int waits = 0;

 private:
  std::function<void(int)> on_wait_;
};

class LibraryScanLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "root";
    lib_ = library_paths(dir_.path() / "lib");
    fs::create_directories(dir_.path() / "lib");
    write_file(root_ / "a.jpg", exif_jpeg(8, 8, "2024:01:01 00:00:00", "Cam", 1, false));
  }

  Result<Stats, ScanError> scan(WaitClock& clock, bool* began = nullptr) {
    ScanServices services;
    services.clock = &clock;
    services.at_step = [began](ScanStep s) {
      if (began != nullptr && s == ScanStep::LockTaken) *began = true;
    };
    return run_scan(lib_, root_, std::nullopt, false, std::nullopt, rig_.control, rig_.callback, services);
  }

  ScratchDir dir_;
  fs::path root_;
  LibraryPaths lib_;
  ScanRig rig_;
};

// Two scans at once used to race on the folder rows ("UNIQUE constraint failed: folder.path").
TEST_F(LibraryScanLockTest, SecondProcessWaitsForTheFirstAndSaysSo) {
  OtherProcessScan other(lib_);
  bool began = false;
  bool began_before_release = false;
  WaitClock clock([&](int waits) {
    began_before_release = began_before_release || began;
    if (waits == 2) other.finish();
  });
  ::testing::internal::CaptureStderr();
  auto stats = scan(clock, &began);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_GE(clock.waits, 2);
  EXPECT_FALSE(began_before_release);
  EXPECT_EQ(stats->files, 1u);
  const std::string line = std::string(kWaitingForScanText) + library_scan_lock_path(lib_).string() + "\n";
  EXPECT_NE(said.find(line), std::string::npos) << said;
  EXPECT_EQ(said.find(line), said.rfind(line)) << "said once, however long the wait";
}

TEST_F(LibraryScanLockTest, CancellingAWaitingScanTouchesNoDatabase) {
  OtherProcessScan other(lib_);
  WaitClock clock([&](int waits) {
    if (waits == 3) rig_.cancel = true;
  });
  ::testing::internal::CaptureStderr();
  auto stats = scan(clock);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(stats);
  EXPECT_TRUE(stats.error().is_cancelled());
  EXPECT_EQ(clock.waits, 3);
  EXPECT_FALSE(fs::exists(lib_.library_db));
}

TEST_F(LibraryScanLockTest, AKilledHolderLeavesTheLibraryFree) {
  OtherProcessScan other(lib_);
  other.kill();
  WaitClock clock([](int) { FAIL() << "no wait expected"; });
  auto stats = scan(clock);
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_EQ(clock.waits, 0);
}

// The lock file is ours: a link put in its place is refused, never followed to create a file
// elsewhere.
TEST_F(LibraryScanLockTest, ALinkInPlaceOfTheLockFileIsNotFollowed) {
  const fs::path target = dir_.path() / "elsewhere";
  fs::create_symlink(target, library_scan_lock_path(lib_));
  WaitClock clock([](int) {});
  auto stats = scan(clock);
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().message.rfind(kScanLockFileText, 0), 0u) << stats.error().message;
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace torvel
