// The application mode from start to exit, on whichever shell the program runs: the library
// directory, the options in force and the process locale, the migrations, the reader pool of the
// thumb scheme, the shell's configuration, the application context (built on a thread of its own
// with an 8 MiB stack), then the shell's loop with the set-up step at its start and the orderly
// shutdown at its end.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/lifecycle/setup.h"
#include "app/schemes/thumb_reader_pool.h"
#include "library/db/library_paths.h"
#include "platform/shell/shell.h"

namespace torvel {

// What the shell is given besides the lifecycle's own handlers.
struct RunAppOptions {
  SetupOptions setup;
  // Registers the URL schemes with what they capture; empty: the application's own
  // (register_app_schemes).
  std::function<void(Shell& app, const LibraryPaths& paths, std::shared_ptr<ThumbReaderPool> pool)>
      register_schemes;
};

// The windows of the application: "main" created hidden, "splash" visible.
std::vector<WindowSpec> app_windows();

// Runs the application on `app` and answers the process's exit code: 0 after an orderly
// shutdown, 101 when the context thread cannot be made or its build fails, or the set-up fails.
// Returns only once the lifecycle's own threads (the start-up watchdog, every shutdown run) have
// ended, so `app` may be destroyed right after. Calls the allocator tuning first. The library
// directory is LUMORA_LIB_DIR when set (empty: the current directory), else the platform's
// default.
int run_app(Shell& app, const RunAppOptions& options = {});

}  // namespace torvel
