// The orderly shutdown. Closing the main window, or any request to end the application, does not
// end the process: the first such request starts one shutdown thread that stops every background
// worker in a fixed order, lets the thumbnail writer store what it holds, waits for every ffmpeg
// child, and only then lets the exit pass with code 0. Its phases (stopping, saving, then finished
// or error) are emitted as `shutdown-progress` and answered by `shutdown_status`. When a step
// fails the application stays open in the phase error, scan requests stay refused, and closing
// again runs the whole sequence again; what the first run already stopped then stops at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/commands/command_dispatch.h"
#include "library/core/mutex.h"
#include "library/core/result.h"
#include "library/core/thread.h"
#include "platform/shell/shell.h"

namespace torvel {

// Starts a shutdown thread for `app`. The default keeps it among the lifecycle's threads, which
// run_app joins before it returns; it fails with the system's text when the thread cannot be
// created, with kLifecycleEndedText once they were joined, and with kNoLifecycleThreadsText when
// set-up never published them.
using ShutdownThreadStarter = std::function<Status<std::string>(Shell& app, std::function<void()> body)>;
inline constexpr const char* kNoLifecycleThreadsText = "the lifecycle's threads were never published";
Status<std::string> start_shutdown_thread(Shell& app, std::function<void()> body);

// The close handler of the shell. A close of "main" passes once a shutdown has finished; before
// that it is prevented and begins the shutdown (nothing more while the state is not published).
// Other windows close freely. True: prevent. Main thread.
bool on_window_close_requested(Shell& app, std::string_view window);

// The exit handler: with a published state whose shutdown has not finished, the exit is
// prevented and the shutdown begun; otherwise it passes. True: prevent. Main thread.
bool on_exit_requested(Shell& app);

// Starts a shutdown unless one runs or one has finished: refuses scan requests from now on,
// publishes stopping and starts the shutdown thread. When the thread cannot be started, the
// attempt ends at once in the phase error (with the localised "app.shutdown_failed"), so that a
// later close can try again. Main thread.
void begin_shutdown(Shell& app, const ShutdownThreadStarter& start_thread = start_shutdown_thread);

// The shutdown thread's body; see shutdown.cpp for its steps. Every step runs whatever the earlier
// ones gave; the failures collected are written to standard error ("[shutdown] " + text) and the
// user sees only "app.shutdown_failed". On success it stops the start-up watchdog, then asks the
// shell to exit with code 0.
void run_shutdown(Shell& app, const std::shared_ptr<AppState>& state);

// Takes the thread out of `slot` and joins it. An empty slot is Ok; a panic is `name` + " thread
// panicked"; a poisoned slot lock is kPoisonedLockText and leaves the handle in place.
Status<std::string> join_named_thread(Mutex<std::optional<NamedThread>>& slot, std::string_view name);

// Main-thread command, no arguments: {"phase":..,"message":..}.
Result<CommandAnswer> shutdown_status_command(CommandCall& call);

}  // namespace torvel
