// The six thumbnail commands with their rows of the command table. The commands work on the
// ThumbnailService of the published state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/command_dispatch.h"
#include "app/thumbnails/thumbnail_service.h"
#include "indexer/thumbnails/thumbnail_builder.h"
#include "indexer/thumbnails/video_progress.h"
#include "library/core/channel.h"
#include "platform/shell/shell.h"

namespace torvel {

// The command bodies. Each reads its arguments from `call` and works on `service`.
Result<CommandAnswer> worker_pause_status_command(CommandCall& call, ThumbnailService& service);
Result<CommandAnswer> set_thumbnail_paused_command(CommandCall& call, ThumbnailService& service);
Result<CommandAnswer> prioritize_command(CommandCall& call, ThumbnailService& service);
Result<CommandAnswer> retry_failed_video_thumbnails_command(CommandCall& call, ThumbnailService& service);
// Task commands: they post to the library worker and wait for its reply on the blocking pool.
Result<CommandAnswer> clear_thumbnail_cache_command(CommandCall& call, ThumbnailService& service);
Result<CommandAnswer> refresh_folder_thumbnails_command(CommandCall& call, ThumbnailService& service);

// The rows of these commands in the command table: each body runs on the service of the published
// state, and fails with "indexer.thumbnail_builder_stopped" while there is none.
std::vector<CommandSpec> thumbnail_command_rows();

}  // namespace torvel
