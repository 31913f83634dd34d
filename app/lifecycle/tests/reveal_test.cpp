// The main window's reveal: once, by startup_ready from "main" or by the watchdog after 8 s on its
// clock, retried every 250 ms while a window operation fails.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/command_dispatch.h"
#include "app/lifecycle/reveal.h"
#include "app/wiring/command_table.h"
#include "library/core/clock.h"
#include "platform/shell/headless_shell.h"

namespace torvel {
namespace {

using namespace std::chrono_literals;

// Drives the reveal on a headless shell with a fake clock, so the watchdog's times can be compared
// exactly. The rig passes invoked commands to the dispatcher and records each window operation
// with its outcome and the milliseconds since the start. The tests reveal through the
// startup_ready command, the watchdog or a direct call, then compare the recorded operations with
// the shared state, which is 0 while the reveal is still open and 2 once it is done.
struct RevealRig {
  RevealRig() {
    shell.manage(reveal);
    shell.set_command_handler([this](CommandRequest& r) { return dispatch_command(shell, r); });
    shell.set_window_op_observer(
        [this](const std::string& label, WindowOp op, const tl::expected<void, std::string>& r) {
          std::lock_guard<std::mutex> lock(mutex);
          // A failed close on the first retry reads "splash close failed at 8250".
          ops.push_back(
              label + " " + std::string(window_op_name(op)) + (r ? "" : " failed") + " at " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count()));
        });
  }
  std::vector<std::string> taken_ops() {
    std::lock_guard<std::mutex> lock(mutex);
    // Taking the list also empties it, so each check sees only the operations since the one
    // before.
    return std::exchange(ops, {});
  }
  std::uint8_t value() { return *reveal->value.lock_ignoring_poison(); }

  FakeClock clock;
  // Must stay below the clock, because members are initialised in the order they are declared.
  Clock::Instant start = clock.now();
  std::shared_ptr<StartupRevealState> reveal = std::make_shared<StartupRevealState>();
  HeadlessShell shell;
  std::mutex mutex;
  std::vector<std::string> ops;
};

TEST(Reveal, StartupReadyFromMainRevealsOnceAndTheWatchdogThenEndsQuietly) {
  RevealRig rig;
  // A call from the wrong window is refused without using up the reveal: the state stays 0 and the
  // call from main below still works.
  CommandAnswer refused = rig.shell.invoke_and_wait("startup_ready", nlohmann::json(), "splash");
  EXPECT_EQ(refused.kind, CommandAnswer::Kind::Failure);
  EXPECT_EQ(refused.text, kStartupReadyWindowText);
  EXPECT_EQ(rig.value(), 0);
  EXPECT_TRUE(rig.taken_ops().empty());

  EXPECT_EQ(rig.shell.invoke_and_wait("startup_ready").text, "null");
  // The splash closes last, after main has been shown, so a window stays on screen throughout.
  EXPECT_EQ(rig.taken_ops(), (std::vector<std::string>{"main show at 0", "main focus at 0", "splash close at 0"}));
  EXPECT_TRUE(rig.shell.window_state("main")->visible);
  EXPECT_TRUE(rig.shell.window_state("main")->focused);
  EXPECT_TRUE(rig.shell.window_state("splash")->closed);
  EXPECT_EQ(rig.value(), 2);

  // A reloaded page calls again: nothing is touched.
  EXPECT_EQ(rig.shell.invoke_and_wait("startup_ready").text, "null");
  ::testing::internal::CaptureStderr();
  // The watchdog still waits out its 8 s after an earlier reveal, then returns without a window
  // operation or a message.
  startup_watchdog(rig.shell, rig.reveal, rig.clock);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(rig.taken_ops().empty());
  EXPECT_EQ(rig.clock.now() - rig.start, 8s);
}

TEST(Reveal, WatchdogRevealsAfterEightSecondsRetryingAFailingSplashEveryQuarterSecond) {
  RevealRig rig;
  // Two failures cover the attempts at 8000 and 8250 ms, so the close succeeds at 8500. The focus,
  // with -1, fails on all three attempts.
  rig.shell.fail_window_op("splash", WindowOp::Close, "busy", 2);
  rig.shell.fail_window_op("main", WindowOp::Focus, "no focus", -1);
  ::testing::internal::CaptureStderr();
  startup_watchdog(rig.shell, rig.reveal, rig.clock);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The retry notice is printed once although two attempts failed, while the focus failure is
  // printed on each attempt.
  EXPECT_EQ(err,
            "[startup] could not focus main window: no focus\n"
            "[startup] watchdog is retrying main window reveal: close splash window: busy\n"
            "[startup] could not focus main window: no focus\n"
            "[startup] could not focus main window: no focus\n");
  // Each retry starts again from showing main, even though that step had already succeeded.
  EXPECT_EQ(rig.taken_ops(), (std::vector<std::string>{
                                 "main show at 8000", "main focus failed at 8000", "splash close failed at 8000",
                                 "main show at 8250", "main focus failed at 8250", "splash close failed at 8250",
                                 "main show at 8500", "main focus failed at 8500", "splash close at 8500"}));
  // A failed focus does not hold the reveal open; only the failing splash close did.
  EXPECT_EQ(rig.value(), 2);
  EXPECT_TRUE(rig.shell.window_state("splash")->closed);
}

TEST(Reveal, FailuresLeaveTheStateOpenForTheNextCaller) {
  struct Case {
    std::string label;
    WindowOp op;
    std::string expected;
  };
  const Case cases[] = {
      {"main", WindowOp::Show, "show main window: denied"},
      {"splash", WindowOp::Close, "close splash window: denied"},
  };
  for (const Case& c : cases) {
    RevealRig rig;
    // One failure only, so the second call on the same rig shows that the state went back to 0 and
    // can still reach 2.
    rig.shell.fail_window_op(c.label, c.op, "denied", 1);
    auto first = reveal_main_window(rig.shell, *rig.reveal);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), c.expected);
    EXPECT_EQ(rig.value(), 0);
    EXPECT_TRUE(reveal_main_window(rig.shell, *rig.reveal));
    EXPECT_EQ(rig.value(), 2);
  }
  RevealRig gone;
  // Closing main beforehand leaves the reveal no window to show, which is an error and also leaves
  // the state at 0.
  ASSERT_TRUE(gone.shell.window("main", WindowOp::Close));
  auto missing = reveal_main_window(gone.shell, *gone.reveal);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "main window is unavailable");
  EXPECT_EQ(gone.value(), 0);
}

}  // namespace
}  // namespace torvel
