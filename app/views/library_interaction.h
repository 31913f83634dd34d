// `notify_library_interaction`: the page reports, at most every 100 ms while the user scrolls or
// moves through the library, that the library is being looked at; automatic tagging holds back
// until it has been quiet for a while (indexer/auto_tags/auto_tag_runtime.h).
#pragma once

#include <vector>

#include "app/commands/command_dispatch.h"

namespace torvel {

// Main thread; no arguments. Records the instant and answers null; never fails once the state is
// there (a poisoned interaction lock is passed over), and emits nothing.
Result<CommandAnswer> notify_library_interaction_command(CommandCall& call);

std::vector<CommandSpec> library_interaction_rows();

}  // namespace torvel
