// The duplicate review's commands: start_duplicate_review, duplicate_review_status,
// cancel_duplicate_review and duplicate_review_groups answer at once on the main thread (a review
// runs as a detached job of the blocking pool); duplicate_review_action is a task whose executor
// runs on the blocking pool. None of them is refused while the application shuts down.
#pragma once

#include <vector>

#include "app/commands/command_dispatch.h"

namespace torvel {

Result<CommandAnswer> start_duplicate_review_command(CommandCall& call);
Result<CommandAnswer> duplicate_review_status_command(CommandCall& call);
Result<CommandAnswer> cancel_duplicate_review_command(CommandCall& call);
Result<CommandAnswer> duplicate_review_groups_command(CommandCall& call);
// Arguments: action ("exclude" or "trash"), selectedIds, keepers (arrays of integers). An action
// that completed any item sends LibraryChanged to the library worker.
Result<CommandAnswer> duplicate_review_action_command(CommandCall& call);

std::vector<CommandSpec> duplicate_command_rows();

}  // namespace torvel
