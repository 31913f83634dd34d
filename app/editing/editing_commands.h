// The editing commands of the edit record, its tables, saving and reset: edit_tables, set_edit
// and edit_history answer on the main thread; reset_photo_edits runs its library work on the
// blocking pool. They read the library paths from AppState and nothing else, so they are served
// during a shutdown too. The render-based editing commands have rows of their own.
#pragma once

#include <vector>

#include "app/commands/command_dispatch.h"
#include "library/core/result.h"

namespace torvel {

// {edit} -> the live-preview tables of the sanitized edit, or null.
Result<CommandAnswer> edit_tables_command(CommandCall& call);
// {id, edit, history?} -> the folders whose sidecar could not be written.
Result<CommandAnswer> set_edit_command(CommandCall& call);
// {id} -> {"past":[...],"future":[...]}; never fails once `id` was read.
Result<CommandAnswer> edit_history_command(CommandCall& call);
// {ids} -> {"reset":[...],"failed":[...],"recovered":[...],"needs_rescan":[...]}.
Result<CommandAnswer> reset_photo_edits_command(CommandCall& call);

// The rows of these commands in the command table.
std::vector<CommandSpec> editing_command_rows();

}  // namespace torvel
