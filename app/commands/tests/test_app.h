// The application as the command tests drive it: AppState built on a library directory with the
// default options and no environment, managed by a headless shell whose commands go through the
// application's dispatcher.
#pragma once

#include <filesystem>
#include <memory>

#include "app/commands/command_dispatch.h"
#include "app/startup/startup.h"
#include "app/wiring/command_table.h"
#include "library/options/app_options.h"
#include "platform/shell/headless_shell.h"

namespace torvel {

// `shell` must outlive every use of the returned state.
inline std::shared_ptr<AppState> start_test_app(HeadlessShell& shell, const std::filesystem::path& library_dir) {
  StartupInputs inputs;
  inputs.library_dir = library_dir;
  inputs.options = default_app_options();
  std::shared_ptr<AppState> state = build_app_state(inputs, &shell, [](const char*) { return false; });
  shell.manage(state);
  shell.set_command_handler([&shell](CommandRequest& r) { return dispatch_command(shell, r); });
  return state;
}

}  // namespace torvel
