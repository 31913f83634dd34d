// The commands about single items: the information panel (`media_info`), the thumbnail captions
// (`thumbnail_labels`) and the shooting information read from the file (`camera_info`).
#pragma once

#include <vector>

#include "app/commands/command_dispatch.h"

namespace torvel {

// Main thread. `id`: the Info record (filename, folder, width, height, taken_at, camera, size,
// duration_ms, sample_duration_ms, tags, auto_tags, edit, filter) or null when the item is not
// in a managed folder. thumbs.db failures only change sample_duration_ms.
Result<CommandAnswer> media_info_command(CommandCall& call);
// Task. `ids`, `includeTags`, `locale` (any text; "en" gives English labels): the captions, or
// the limit text (in the process locale) for more than 512 ids.
Result<CommandAnswer> thumbnail_labels_command(CommandCall& call);
// Task. `id`, `locale` ("ja" or "en"; absent: the process locale): [[label, value], ...]; never
// fails after its arguments and locale are accepted.
Result<CommandAnswer> camera_info_command(CommandCall& call);

std::vector<CommandSpec> detail_command_rows();

}  // namespace torvel
