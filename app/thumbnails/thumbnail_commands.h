// The interface's handle on the thumbnail service: the pause status shared by the thumbnail and
// import pause buttons, the six thumbnail commands with their rows of the command table, the
// library worker's side of the two cache rebuilds, and the emitters of the thumbnail events.
// The commands work on the ThumbnailService of the published state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/command_dispatch.h"
#include "app/thumbnails/thumbnail_service.h"
#include "indexer/thumbs/thumbnail_builder.h"
#include "indexer/thumbs/video_progress.h"
#include "library/core/channel.h"
#include "platform/shell/shell.h"

namespace torvel {

enum class PausePhase : std::uint8_t { Running = 0, Pausing = 1, Paused = 2 };

struct WorkerPauseStatus {
  std::uint64_t revision = 0;
  PausePhase import_phase = PausePhase::Running;
  PausePhase thumbnails_phase = PausePhase::Running;
  friend bool operator==(const WorkerPauseStatus&, const WorkerPauseStatus&) = default;
};

// {"revision":N,"import":{"phase":"running"},"thumbnails":{"phase":"paused"}}
std::string serialize_worker_pause_status(const WorkerPauseStatus& status);

// The two phases and the next revision. The caller holds pause_control_lock.
WorkerPauseStatus compute_worker_pause_status(ThumbnailService& service);

// Emits "worker-pause-status"; the outcome is ignored.
void emit_worker_pause_status(Shell* app, const WorkerPauseStatus& status);
// The progress callback of the workers and the writer: emits "video-thumbnail-progress".
VideoProgressCallback make_video_progress_callback(Shell* app);
// The event sink of the writer: emits the named event to every window.
ThumbnailEventSink make_thumbnail_event_sink(Shell* app);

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

// The library worker's side. ClearThumbnailCache: rebuild everything, emit "thumbnail-cache-cleared"
// (true) whatever the outcome, reply (a closed reply channel is ignored).
void handle_clear_thumbnail_cache(ThumbnailBuilder& builder, Shell* app, Sender<ClearCacheReply> reply);
// ClearFolderThumbnails: on success emit "thumbnail-folder-cache-cleared" {"folder_id":..,"ids":[..]}
// and reply the queue error or (count, pause_requested); on failure reply the error, no event.
void handle_clear_folder_thumbnails(ThumbnailBuilder& builder, Shell* app, std::int64_t folder_id,
                                    Sender<ClearFolderReply> reply);

}  // namespace torvel
