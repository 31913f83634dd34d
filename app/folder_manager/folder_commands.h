// The folder manager's commands: add_folder, apply_folder_manager, retry_setup_scans and
// set_import_paused on the main thread, and folder_children as a task. None runs a scan itself:
// the scans go to the library worker through enqueue_root_scan, all the requests of one change
// sent under the sender lock so that they enter the worker's queue as one group.
#pragma once

#include <vector>

#include "app/commands/command_dispatch.h"
#include "library/catalog/root_setting.h"

namespace torvel {

// The roots of `current` that a save without flags must scan: not excluded, and either new (no
// root of `previous` with the same path) or with a policy other than that of the first such root.
std::vector<RootSetting> changed_scan_roots(const std::vector<RootSetting>& previous,
                                            const std::vector<RootSetting>& current);

// The rows of every command of this folder in the command table, folder_manager_settings's
// (folder_manager_settings.h) among them.
std::vector<CommandSpec> folder_manager_command_rows();

}  // namespace torvel
