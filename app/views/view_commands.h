// The library-view commands: the grid (its binary reply), the folder list and the timeline, each
// under the shared filter. They are tasks: the filter and the options are read on the task thread,
// the database work runs on the blocking pool with its own read-only connections, and no lock of
// the application is held while it runs.
#pragma once

#include <vector>

#include "app/commands/command_dispatch.h"

namespace torvel {

// `grid`: answers the grid reply bytes raw (library/catalog/grid_reply.h).
Result<CommandAnswer> grid_command(CommandCall& call);
// `folders`: the listing's folder groups as JSON, videos counted whether or not they have a
// thumbnail.
Result<CommandAnswer> folders_command(CommandCall& call);
// `timeline`: [{"year","month","photos","videos"}...], newest month first; `from`, `to` and the
// sort do not apply.
Result<CommandAnswer> timeline_command(CommandCall& call);

// The rows of every command of this folder in the command table.
std::vector<CommandSpec> view_command_rows();

}  // namespace torvel
