// The set-up step: the hook the shell runs once on the main thread when its loop is ready and the
// windows exist. It turns the start-up inputs into the running application: the thumbnail service
// (workers, writer, resource monitor, the ffmpeg lookup), the states of faces, tagging and the
// fast index, the library worker (with the one-time scan journal and the first scans), then
// publishes the kept threads, AppState and the reveal state and starts the start-up watchdog.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/startup/startup.h"
#include "library/core/clock.h"
#include "library/core/result.h"
#include "library/db/library_paths.h"
#include "platform/shell/shell.h"

namespace torvel {

struct SetupOptions {
  Clock* watchdog_clock = &system_clock();
  EnvLookup env;  // empty: the process environment
};

// In this order; a failure returns its text and nothing after it runs (the shell then ends the
// process with 101). Errors: the thumbnail writer's database error; the shell's text when its
// resource folder cannot be found; the library worker's start errors (once-scans.json unreadable,
// malformed or of another version, its rewrite failing); "failed to spawn thread: " + the system's
// text for the watchdog. Main thread, once.
Status<std::string> setup_app(Shell& app, const StartupInputs& inputs, const SetupOptions& options = {});

}  // namespace torvel
