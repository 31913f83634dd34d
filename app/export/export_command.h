// The export command of the export dialog: its arguments, the run on the blocking pool
// (indexer/export/export_run.h) and the export-progress events. It never consults the shutdown
// state, so an export asked for while the application stops still runs to its end.
#pragma once

#include <string>
#include <vector>

#include "app/commands/command_dispatch.h"
#include "indexer/export/export_run.h"

namespace torvel {

// {"done":…,"total":…,"failed":…}, keys in this order.
std::string export_progress_json(const ExportProgress& progress);

// The one place the export's services are filled: progress as "export-progress" events through
// `shell` (which must outlive the export), the HEIF stills through the application's video
// services, the videos through export_video.
ExportServices make_export_services(Shell& shell);

// Task command. Arguments `ids` (64-bit integers), `dir` (text), `max` (unsigned 32-bit) and
// `quality` (signed 32-bit). Answers [exported, [failure texts]]; fails with run_export's text or
// the runtime's text when the work ended abnormally.
Result<CommandAnswer> export_command(CommandCall& call);

// The rows of the export commands in the command table.
std::vector<CommandSpec> export_command_rows();

}  // namespace torvel
