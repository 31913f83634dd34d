// The main window's one reveal. The application starts with the splash window visible and the
// main window hidden; the main window is shown, focused and the splash closed exactly once: when
// the page in `main` calls startup_ready after its first library load, or, should it never do so,
// by the start-up watchdog 8 s after the set-up step, retrying every 250 ms until it succeeds or
// it is told to stop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/commands/command_dispatch.h"
#include "library/core/clock.h"
#include "library/core/mutex.h"
#include "library/core/result.h"
#include "platform/shell/shell.h"

namespace torvel {

inline constexpr const char* kStartupReadyWindowText = "startup_ready is only available to the main window";

// 0: not revealed (also after a failed reveal); 1: a reveal in progress; 2: revealed, final. Read
// and written whether or not the lock is poisoned.
struct StartupRevealState {
  Mutex<std::uint8_t> value;
  // True once the watchdog must not touch the shell again. The watchdog holds this lock across
  // each of its reveals, so a stop waits for one in progress. Ignores poisoning.
  Mutex<bool> watchdog_stopped{false};
};

// Shows and focuses "main" and closes "splash", unless a reveal is in progress or done (then it
// succeeds at once). The lock is never held across a window operation. A focus failure is only a
// line on standard error; a missing splash counts as closed. Errors: "main window is unavailable",
// "show main window: " + text, "close splash window: " + text; the state then returns to 0. Any
// thread.
Status<std::string> reveal_main_window(Shell& app, StartupRevealState& state);

// The watchdog thread's body: waits 8 s on `clock`, then tries the reveal every 250 ms until the
// state is 2, printing only its first failure. It waits in short sleeps on `clock` and returns
// without calling the shell as soon as it finds itself stopped. Never looks at the shutdown.
void startup_watchdog(Shell& app, const std::shared_ptr<StartupRevealState>& state, Clock& clock);

// Stops the watchdog: once this returns, it calls the shell no more. Waits for a reveal of the
// watchdog in progress, which may need the main loop, so never on the main thread while that loop
// runs. Any other thread; again is harmless.
void stop_startup_watchdog(StartupRevealState& state);

// Main-thread command, no arguments: the reveal, for the window labelled "main" only.
Result<CommandAnswer> startup_ready_command(CommandCall& call);

}  // namespace torvel
