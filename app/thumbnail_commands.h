// The interface's handle on the thumbnail service: the pause status shared by the thumbnail and
// import pause buttons, the six thumbnail commands, the library worker's side of the two cache
// rebuilds, and the emitters of the thumbnail events. The handles these need are gathered in
// ThumbnailServices, one shared record the set-up step fills and AppState keeps.
//
// Lock order: pause_control_lock before the queue mutex, never the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/command_dispatch.h"
#include "indexer/thumbs/thumbnail_builder.h"
#include "indexer/thumbs/video_progress.h"
#include "library/core/channel.h"
#include "library/core/mutex.h"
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

// The library worker's answers to the two rebuild requests.
using ClearCacheReply = Result<std::uint64_t, std::string>;
using ClearFolderReply = Result<std::pair<std::uint64_t, bool>, std::string>;

// The flags of the import gate as the pause status reads them (without the gate's mutex).
struct ImportPauseFlags {
  std::atomic<bool> stop{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> parked{false};
};

struct ThumbnailServices {
  std::shared_ptr<ThumbnailBuilder> builder;
  std::shared_ptr<Mutex<bool>> pause_control_lock = std::make_shared<Mutex<bool>>();
  std::shared_ptr<std::atomic<std::uint64_t>> pause_revision = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<ImportPauseFlags> import_gate = std::make_shared<ImportPauseFlags>();
  std::shared_ptr<std::atomic<bool>> import_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> accepting_scan_requests = std::make_shared<std::atomic<bool>>(true);
  // Post ClearThumbnailCache / ClearFolderThumbnails to the library worker: take the mutex of its
  // sender (poisoned: kPoisonedLockText) and send (closed: "sending on a closed channel"). While the
  // library worker is not installed these are empty and the commands fail with the closed-channel text.
  std::function<Status<std::string>(Sender<ClearCacheReply>)> post_clear_thumbnail_cache;
  std::function<Status<std::string>(std::int64_t, Sender<ClearFolderReply>)> post_clear_folder_thumbnails;
  // The application handle events go through; null: events are dropped.
  Shell* app = nullptr;
};

// The two phases and the next revision. The caller holds pause_control_lock.
WorkerPauseStatus compute_worker_pause_status(ThumbnailServices& services);

// Emits "worker-pause-status"; the outcome is ignored.
void emit_worker_pause_status(Shell* app, const WorkerPauseStatus& status);
// The progress callback of the workers and the writer: emits "video-thumbnail-progress".
VideoProgressCallback make_video_progress_callback(Shell* app);
// The event sink of the writer: emits the named event to every window.
ThumbnailEventSink make_thumbnail_event_sink(Shell* app);

// The command bodies. Each reads its arguments from `call` and works on `services`.
Result<CommandAnswer> worker_pause_status_command(CommandCall& call, ThumbnailServices& services);
Result<CommandAnswer> set_thumbnail_paused_command(CommandCall& call, ThumbnailServices& services);
Result<CommandAnswer> prioritize_command(CommandCall& call, ThumbnailServices& services);
Result<CommandAnswer> retry_failed_video_thumbnails_command(CommandCall& call, ThumbnailServices& services);
// Task commands: they post to the library worker and wait for its reply on the blocking pool.
Result<CommandAnswer> clear_thumbnail_cache_command(CommandCall& call, ThumbnailServices& services);
Result<CommandAnswer> refresh_folder_thumbnails_command(CommandCall& call, ThumbnailServices& services);

// The library worker's side. ClearThumbnailCache: rebuild everything, emit "thumbnail-cache-cleared"
// (true) whatever the outcome, reply (a closed reply channel is ignored).
void handle_clear_thumbnail_cache(ThumbnailBuilder& builder, Shell* app, Sender<ClearCacheReply> reply);
// ClearFolderThumbnails: on success emit "thumbnail-folder-cache-cleared" {"folder_id":..,"ids":[..]}
// and reply the queue error or (count, pause_requested); on failure reply the error, no event.
void handle_clear_folder_thumbnails(ThumbnailBuilder& builder, Shell* app, std::int64_t folder_id,
                                    Sender<ClearFolderReply> reply);

}  // namespace torvel
