// The application's command table and the dispatch through it: the wiring that joins every
// subsystem's rows, so no subsystem includes it.
#pragma once

#include "app/commands/command_dispatch.h"
#include "platform/shell/shell.h"

namespace torvel {

// The application's table: every command of the program with where it runs, and the bodies
// built so far; each subsystem gives the rows of its own commands (command_table.cpp joins them).
// Built once; lives for the whole process.
const CommandTable& app_command_table();

// dispatch_command through the application's table. Runs on the main thread.
bool dispatch_command(Shell& shell, CommandRequest& request);

}  // namespace torvel
