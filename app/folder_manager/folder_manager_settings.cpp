// The Folder Manager's current roots, read through the roots manifest's loader (roots.json first,
// table `root` filling in) on every call, so the dialog always opens on what is stored.
#include "app/folder_manager/folder_manager_settings.h"

#include "app/app_state.h"
#include "indexer/roots/roots_manifest.h"
#include "library/core/json_writer.h"

namespace torvel {

std::string folder_manager_settings_json(std::span<const RootSetting> roots) {
  JsonWriter w;
  w.begin_array();
  for (const RootSetting& root : roots) {
    w.begin_object();
    w.key("path").value(root.path);
    w.key("policy").value(root_policy_text(root.policy));
    w.end_object();
  }
  w.end_array();
  return w.take();
}

Result<CommandAnswer> folder_manager_settings_command(CommandCall& call) {
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  auto roots = load_roots((*state)->library.paths);
  if (!roots) return Err(std::move(roots.error()));
  return CommandAnswer::json(folder_manager_settings_json(*roots));
}

std::vector<CommandSpec> folder_manager_settings_rows() {
  return {{"folder_manager_settings", CommandRuns::Main, folder_manager_settings_command}};
}

}  // namespace torvel
