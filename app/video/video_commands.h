// The video command of the viewer: prepare_video, which the viewer and the slideshow call before
// they play a video, answering "native", "proxy" or "unsupported".
#pragma once

#include <vector>

#include "app/commands/command_dispatch.h"

namespace torvel {

// Task command. Argument `id` (64-bit integer). Answers the JSON string "native", "proxy" or
// "unsupported" (building the playback proxy first when one is needed), or fails with the lookup's
// or the build's text. The lookup, the native check and the build run on the blocking pool.
Result<CommandAnswer> prepare_video_command(CommandCall& call);

// The rows of the video commands in the command table.
std::vector<CommandSpec> video_command_rows();

}  // namespace torvel
