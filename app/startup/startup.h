// The first steps of start-up, shared by the application entry and the development tools: the
// library directory, the options in force with the process-wide locale, and the migration of the
// library databases; then the AppState members that follow from them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "library/db/library_paths.h"
#include "library/options/app_options.h"
#include "platform/shell/shell.h"

namespace torvel {

// What start-up hands to the set-up step.
struct StartupInputs {
  std::filesystem::path library_dir;
  LibraryPaths paths;
  AppOptions options;
  // The localised "options.load_failed" text when options.db exists but did not load.
  std::optional<std::string> startup_warning;
};

// In this order, on the main thread before any other thread uses the options:
// 1. the library directory: `candidate` made absolute against the current directory (. and ..
//    resolved as text, links not followed); empty when that fails or the candidate is empty; the
//    directory and its parents are created, a failure being left to show later;
// 2. the options: defaults without a warning when options.db cannot be seen; otherwise
//    load_app_options, and on failure the defaults with the warning built in the locale in use
//    now (Japanese at start-up);
// 3. the process-wide locale from the options in force;
// 4. library.db and then thumbs.db opened and migrated and closed again; the first failure is
//    written to `diagnostics` as one line "[library] " + its text, and start-up goes on.
StartupInputs prepare_library(const std::filesystem::path& candidate,
                              const std::function<void(const std::string& line)>& diagnostics);

// The AppState of these inputs: library context, the options service (options, start-up warning,
// enabled formats, duplicate switch), the tagging state and the duplicate review record, the
// shell, and the two switches read from the environment (`env` tells whether a variable exists). Services that are not running are left absent; the
// thumbnail service starts afterwards (start_thumbnail_service).
std::shared_ptr<AppState> build_app_state(const StartupInputs& inputs, Shell* app,
                                          const std::function<bool(const char* name)>& env_has);

}  // namespace torvel
