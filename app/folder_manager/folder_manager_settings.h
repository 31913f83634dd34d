// `folder_manager_settings`: the roots the Folder Manager shows, as the roots manifest holds them.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/commands/command_dispatch.h"
#include "library/catalog/root_setting.h"

namespace torvel {

// The roots as compact JSON in their order: [{"path":text,"policy":"once"|"always"|"excluded"},...].
std::string folder_manager_settings_json(std::span<const RootSetting> roots);

// Main thread; no arguments. The roots of load_roots, or its error text.
Result<CommandAnswer> folder_manager_settings_command(CommandCall& call);

std::vector<CommandSpec> folder_manager_settings_rows();

}  // namespace torvel
