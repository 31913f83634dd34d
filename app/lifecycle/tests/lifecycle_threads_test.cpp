// The lifecycle's kept threads: their end stops the watchdog, joins every thread, also one started
// while the others are being joined, and refuses any start after it.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/lifecycle/lifecycle_threads.h"
#include "app/lifecycle/reveal.h"
#include "platform/shell/headless_shell.h"

namespace torvel {
namespace {

TEST(LifecycleThreads, EndJoinsAThreadStartedWhileJoiningAndRefusesLaterStarts) {
  HeadlessShell shell;
  auto threads = std::make_shared<LifecycleThreads>();
  auto reveal = std::make_shared<StartupRevealState>();
  shell.manage(threads);
  shell.manage(reveal);
  std::atomic<bool> late_ran{false};
  // The first thread starts the second only once the end has taken it out of the list to join
  // it, so the second is not among those the end took.
  ASSERT_TRUE(start_lifecycle_thread(*threads, "shutdown", "shutdown thread", [&] {
    while (!threads->kept.lock_ignoring_poison()->threads.empty()) std::this_thread::yield();
    ASSERT_TRUE(start_lifecycle_thread(*threads, "shutdown", "shutdown thread", [&] {
      late_ran.store(true);
      throw std::runtime_error("boom");
    }));
  }));

  ::testing::internal::CaptureStderr();
  end_lifecycle_threads(shell);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[shutdown] shutdown thread panicked: boom\n");
  EXPECT_TRUE(late_ran.load());
  EXPECT_TRUE(*reveal->watchdog_stopped.lock_ignoring_poison());

  auto refused = start_lifecycle_thread(*threads, "startup", "watchdog", [] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kLifecycleEndedText);
}

}  // namespace
}  // namespace torvel
