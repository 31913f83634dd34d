// The editor's commands that render or estimate from pictures: effect_previews (a task: the
// lookup, the render and the encodings run on the blocking pool) and auto_edit (answered on the
// main thread from the stored thumbnail). Neither writes anything.
#pragma once

#include <vector>

#include "app/commands/command_dispatch.h"

namespace torvel {

// {id, candidates}: a JSON array with one JPEG per candidate, each as an array of byte values.
Result<CommandAnswer> effect_previews_command(CommandCall& call);
// {id, contrast, color, edit}: the corrected edit in declared order.
Result<CommandAnswer> auto_edit_command(CommandCall& call);

std::vector<CommandSpec> edit_render_command_rows();

}  // namespace torvel
