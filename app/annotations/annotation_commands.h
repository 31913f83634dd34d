// The annotation commands set_star, set_rating, edit_tag and rotate: they read their arguments,
// take the library paths from AppState (nothing else, so they are served during a shutdown too)
// and run the library operations of indexer/sidecar/annotation_operations.h. Each answers with the
// JSON array of the folders whose sidecar could not be written, or fails with one text. All four
// run on the main thread.
#pragma once

#include <vector>

#include "app/commands/command_dispatch.h"
#include "indexer/sidecar/annotation_operations.h"
#include "library/core/result.h"

namespace torvel {

Result<CommandAnswer> set_star_command(CommandCall& call);
Result<CommandAnswer> set_rating_command(CommandCall& call);
Result<CommandAnswer> edit_tag_command(CommandCall& call);
Result<CommandAnswer> rotate_command(CommandCall& call);

// The rows of these commands in the command table.
std::vector<CommandSpec> annotation_command_rows();

}  // namespace torvel
