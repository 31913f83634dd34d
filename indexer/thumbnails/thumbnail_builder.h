// ThumbnailBuilder: the one long-lived handle of the thumbnail subsystem, kept by AppState. It owns
// the shared queue, the video previews, the stop flag and the thread handles of the workers and the
// writer. Dropping the last reference runs shutdown_thumbnail_builder and discards its result.
//
// Lock order: shutdown_lock before any other thumbnail lock; the previews mutex before the queue
// mutex when both are held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "indexer/thumbnails/thumbnail_queue.h"
#include "indexer/thumbnails/thumbnail_worker.h"
#include "library/core/thread.h"
#include "library/db/connection.h"
#include "library/db/library_paths.h"

namespace torvel {

struct ThumbnailBuilder {
  LibraryPaths paths;
  std::shared_ptr<ThumbnailQueue> queue;
  std::shared_ptr<PreviewMap> previews;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::uint64_t pool_size = 1;
  // The video road of this builder, every member set; fixed once the builder is made.
  VideoServices video;
  Mutex<std::optional<std::vector<NamedThread>>> workers;
  Mutex<std::optional<NamedThread>> writer;
  std::mutex shutdown_lock;

  ~ThumbnailBuilder();
};

// A builder with its queue set up (worker_limit clamped to 1..pool_size, the video slots of the pool)
// and no threads; start_thumbnail_threads starts them. `video` is the video road of its fills,
// workers, writer and rebuilds (empty members: the "no ffmpeg" stand-ins).
std::shared_ptr<ThumbnailBuilder> make_thumbnail_builder(LibraryPaths paths, std::uint64_t pool_size,
                                                         std::uint64_t worker_limit, VideoServices video);

// What the thumbnail road hands back to the running application, filled by make_thumbnail_services
// (app/thumbnails/thumbnail_service.h) and given to start_thumbnail_threads in its config. Any
// member may be empty (nothing is reported there).
struct ThumbnailServices {
  // Each step of a video job ("video-thumbnail-progress"), from the workers and the writer.
  VideoProgressCallback progress;
  // The writer's events: "thumbs-ready" with the ids of each stored batch, to every window.
  ThumbnailEventSink events;
  // Each queued job that stored nothing, from the writer; may be empty.
  ThumbnailFailureSink failures;
};

struct ThumbnailThreadsConfig {
  Connection library;  // the writer's read-write connections, opened by the caller
  Connection thumbs;
  ThumbnailServices services;
  ThumbnailJobRunner runner;  // empty: run_thumbnail_job; tests replace it
};

// Starts pool_size workers and the writer over one result channel bounded to 256, and keeps their
// handles in the builder. Call once.
void start_thumbnail_threads(ThumbnailBuilder& builder, ThumbnailThreadsConfig config);

// Replaces `priority` by the given ids that have a queued job, in order (duplicates kept). A poisoned
// queue lock throws.
void prioritize_thumbnails(ThumbnailBuilder& builder, const std::vector<std::int64_t>& ids);

// The current worker limit; a poisoned queue lock throws.
std::uint64_t thumbnail_worker_limit(ThumbnailBuilder& builder);

// Jobs waiting plus jobs taken and not yet settled by the writer; a poisoned queue lock throws.
std::uint64_t thumbnail_backlog(ThumbnailBuilder& builder);

// A copy of the preview frame kept for `id` (previews mutex only, poison ignored).
std::optional<std::vector<std::uint8_t>> video_preview_bytes(ThumbnailBuilder& builder, std::int64_t id);

// Sets the stop flag, then under the queue mutex (poison ignored) sets stopping, clears paused and
// drops every waiting job. Idempotent.
void stop_thumbnail_builder(ThumbnailBuilder& builder);

// Stops, joins the workers in start order and then the writer, and answers "thumbnail worker
// panicked", "thumbnail writer panicked", "thumbnail cache write failed during shutdown: " + the
// recorded write error, or success. A second call reports only a later write error.
Status<std::string> shutdown_thumbnail_builder(ThumbnailBuilder& builder);

}  // namespace torvel
