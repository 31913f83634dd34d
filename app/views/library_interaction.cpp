// The library-interaction notice, the cheapest command of the program: it runs up to ten times a
// second while the user scrolls, so it takes one lock, reads the clock once and stores one value.
#include "app/views/library_interaction.h"

#include "app/app_state.h"
#include "app/auto_tags/auto_tag_state.h"

namespace torvel {

Result<CommandAnswer> notify_library_interaction_command(CommandCall& call) {
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  note_library_interaction(*(*state)->auto_tags);
  return CommandAnswer::json("null");
}

std::vector<CommandSpec> library_interaction_rows() {
  return {{"notify_library_interaction", CommandRuns::Main, notify_library_interaction_command}};
}

}  // namespace torvel
