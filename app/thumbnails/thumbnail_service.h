// The thumbnail service of a running application: the builder with its workers and writer, the
// worker limit shared with the resource monitor, the monitor itself, the pause control of the
// thumbnail and import pause buttons with the pause status they share, the library worker's side
// of the two cache rebuilds, and the emitters of the thumbnail events.
// start_thumbnail_service builds and starts it; stop_thumbnail_service is the thumbnail half of
// the orderly shutdown.
//
// Lock order: pause_control_lock before the queue mutex and before the import gate's mutex,
// never the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "indexer/scan_store/scan_control.h"
#include "indexer/thumbnails/thumbnail_builder.h"
#include "indexer/thumbnails/video_progress.h"
#include "indexer/video/ffmpeg_location.h"
#include "library/core/channel.h"
#include "library/core/mutex.h"
#include "library/core/result.h"
#include "library/core/thread.h"
#include "library/db/library_paths.h"
#include "platform/shell/shell.h"

namespace torvel {

// The library worker's answers to the two rebuild requests.
using ClearCacheReply = Result<std::uint64_t, std::string>;
using ClearFolderReply = Result<std::pair<std::uint64_t, bool>, std::string>;

struct ThumbnailService {
  std::shared_ptr<ThumbnailBuilder> builder;
  // The number of thumbnail worker threads started: the upper bound of the worker limit.
  std::uint64_t pool_size = 0;

  // The thumbnail worker limit last derived from free memory (before the interactive cap); starts
  // as the builder's initial limit. Written by the resource monitor under throttle_lock.
  std::shared_ptr<std::atomic<std::uint64_t>> memory_worker_limit =
      std::make_shared<std::atomic<std::uint64_t>>(1);
  // The interface reported user activity (interactive throttle on).
  std::shared_ptr<std::atomic<bool>> interactive_active = std::make_shared<std::atomic<bool>>(false);
  // Held around every change of the thumbnail worker limit; guards no data.
  std::shared_ptr<Mutex<bool>> throttle_lock = std::make_shared<Mutex<bool>>();
  // Stop request for the resource monitor, which sees it within 100 ms.
  std::shared_ptr<std::atomic<bool>> resource_monitor_stop = std::make_shared<std::atomic<bool>>(false);
  // The resource monitor, or empty when the worker override suppressed it.
  std::shared_ptr<Mutex<std::optional<NamedThread>>> resource_monitor_thread =
      std::make_shared<Mutex<std::optional<NamedThread>>>();

  // The pause: held while a pause flag changes and the resulting status is computed, counted and
  // emitted; the revision counts every status computed.
  std::shared_ptr<Mutex<bool>> pause_control_lock = std::make_shared<Mutex<bool>>();
  std::shared_ptr<std::atomic<std::uint64_t>> pause_revision = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The application's import gate and busy flag, for the import half of the pause status.
  std::shared_ptr<ImportPauseGate> import_gate;
  std::shared_ptr<std::atomic<bool>> import_running;
  // The application's shutdown state: the commands that start work refuse once it stops accepting.
  std::shared_ptr<ShutdownState> shutdown;

  // Post ClearThumbnailCache / ClearFolderThumbnails to the library worker: take the mutex of its
  // sender (poisoned: kPoisonedLockText) and send (closed: "sending on a closed channel"). While the
  // library worker is not installed these are empty and the commands fail with the closed-channel text.
  std::function<Status<std::string>(Sender<ClearCacheReply>)> post_clear_thumbnail_cache;
  std::function<Status<std::string>(std::int64_t, Sender<ClearFolderReply>)> post_clear_folder_thumbnails;

  // The application handle events go through; null: events are dropped.
  Shell* shell = nullptr;
};

// Builds state.thumbnails and starts it, in this order: size the pool (LUMORA_PERF_THUMB_WORKERS or
// the machine's figures), open library.db and thumbs.db read-write for the writer, make the builder
// with `video` as its video road, start the workers and the writer (events and video progress go
// through state.shell, which may be null), record the initial worker limit, start the resource
// monitor unless the override is valid, and run the once-only ffmpeg lookup, writing its
// ffmpeg_notice (if any) to standard error.
// Fails with the database error's text, before any thread is started. Call once, on the main
// thread, before the state is published.
Status<std::string> start_thumbnail_service(AppState& state, VideoServices video);

// The line, with its line feed, that the thumbnails write about an ffmpeg search: none when it found
// one; "[thumbs] ffmpeg not found: video thumbnails are skipped" when every candidate was
// ruled out; when a probe merely did not answer in time, a line that says so (a slow ffmpeg is not
// a missing one, and the search is made again when the thumbnails next need it).
std::optional<std::string> ffmpeg_notice(const FfmpegSearch& search);

// The orderly stop: stop the builder, refuse further ffmpeg runs, stop and join the resource
// monitor, join the workers and the writer (their last writes land), and wait until no ffmpeg
// child is left. Every step runs whatever the earlier ones gave; the failures ("resource monitor
// thread panicked", the builder's shutdown text) are answered joined by "; ". Does nothing for a
// state whose thumbnail service never started.
Status<std::string> stop_thumbnail_service(AppState& state);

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
// The one place the thumbnail road's services are filled for the running application: the two
// above through `app`, and no failure sink.
ThumbnailServices make_thumbnail_services(Shell* app);

// The library worker's side. ClearThumbnailCache: rebuild everything, emit "thumbnail-cache-cleared"
// (true) whatever the outcome, reply (a closed reply channel is ignored).
void handle_clear_thumbnail_cache(ThumbnailBuilder& builder, Shell* app, Sender<ClearCacheReply> reply);
// ClearFolderThumbnails: on success emit "thumbnail-folder-cache-cleared" {"folder_id":..,"ids":[..]}
// and reply the queue error or (count, pause_requested); on failure reply the error, no event.
void handle_clear_folder_thumbnails(ThumbnailBuilder& builder, Shell* app, std::int64_t folder_id,
                                    Sender<ClearFolderReply> reply);

}  // namespace torvel
