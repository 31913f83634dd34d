// The application's own commands: what the interface asks of the lifecycle (startup_ready,
// shutdown_status) and the three small aids config, report and set_interactive_throttle.
#pragma once

#include <vector>

#include "app/commands/command_dispatch.h"

namespace torvel {

// Main-thread command, no arguments: {"bench":..,"interactive_throttle":..,"roots":[...]}, every
// root of the manifest in its order whatever its policy; an unreadable manifest lists none.
Result<CommandAnswer> config_command(CommandCall& call);

// Main-thread command, argument `text`: writes "[report] " + text to standard error, then appends
// text and a line feed to "../../bench/data/scroll-results.txt" from the current directory when
// that file can be opened (its folders are never created). Answers null.
Result<CommandAnswer> report_command(CommandCall& call);

// Main-thread command, argument `active`: with the throttle switched on at start, stores the
// activity flag and sets the thumbnail worker limit to the smaller of the memory limit and the
// pool size, at most 12 while active. Errors: "interactive throttle is disabled",
// kPoisonedLockText (throttle lock), the worker limit's own text (the flag stays stored).
Result<CommandAnswer> set_interactive_throttle_command(CommandCall& call);

// The rows of these commands and of startup_ready and shutdown_status.
std::vector<CommandSpec> lifecycle_command_rows();

}  // namespace torvel
