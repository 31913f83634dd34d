// The thumbnail service's start and stop; see thumbnail_service.h. The order of the start matters:
// the video road is part of the builder before the first worker can take a video job, and the
// writer's connections are open before any thread starts, so a database failure leaves nothing
// running.
#include "app/thumbnails/thumbnail_service.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/thumbnails/thumbnail_commands.h"
#include "indexer/thumbs/thumbnail_pool.h"
#include "indexer/video/ffmpeg_location.h"
#include "indexer/video/ffmpeg_runner.h"
#include "library/db/open.h"

namespace torvel {

Status<std::string> start_thumbnail_service(AppState& state, VideoHooks video) {
  Shell* app = state.shell;
  const LibraryPaths& paths = state.library.paths;
  const VideoProgressCallback progress = make_video_progress_callback(app);
  const ThumbnailPoolSizing sizing = size_thumbnail_pool(thumb_worker_override(), read_system_figures());

  auto library = open_library_db(paths.library_db);
  if (!library) return Err(library.error().text());
  auto thumbs = open_thumbs_db(paths.thumbs_db);
  if (!thumbs) return Err(thumbs.error().text());

  auto service = std::make_shared<ThumbnailService>();
  std::shared_ptr<ThumbnailBuilder> builder =
      make_thumbnail_builder(paths, sizing.pool_size, sizing.worker_limit, std::move(video));
  start_thumbnail_threads(*builder, ThumbnailThreadsConfig{std::move(*library), std::move(*thumbs), progress,
                                                           make_thumbnail_event_sink(app), {}, {}});

  service->memory_worker_limit->store(thumbnail_worker_limit(*builder));
  // The override is read again here, as the monitor's own switch: with a fixed pool nothing moves
  // the limit but the interactive throttle.
  if (!thumb_worker_override()) {
    ResourceMonitorShared shared;
    shared.stop = service->resource_monitor_stop;
    shared.throttle_lock = service->throttle_lock;
    shared.memory_worker_limit = service->memory_worker_limit;
    shared.interactive_active = service->interactive_active;
    shared.interactive_throttle = state.interactive_throttle;
    const std::uint64_t initial_limit = thumbnail_worker_limit(*builder);
    const std::uint64_t pool_size = builder->pool_size;
    *service->resource_monitor_thread->lock_ignoring_poison() =
        spawn_named("resource monitor", [shared, builder, pool_size, initial_limit] {
          resource_monitor_loop(shared, *builder, pool_size, initial_limit, read_system_figures, system_clock());
        });
  }

  if (auto notice = ffmpeg_notice(find_ffmpeg())) std::fputs(notice->c_str(), stderr);

  service->builder = builder;
  service->pool_size = builder->pool_size;
  service->import_gate = state.import_gate;
  service->import_running = state.import_running;
  service->shutdown = state.shutdown;
  service->shell = app;
  state.thumbnails = std::move(service);
  return Ok();
}

std::optional<std::string> ffmpeg_notice(const FfmpegSearch& search) {
  if (search.path) return std::nullopt;
  if (search.settled) return std::string("[thumbs] ffmpeg not found: HEIC and video thumbnails are skipped\n");
  return "[thumbs] ffmpeg did not answer its version check in " + std::to_string(kVersionProbeLimitS) +
         " s: HEIC and video thumbnails wait until it does\n";
}

Status<std::string> stop_thumbnail_service(AppState& state) {
  if (!state.thumbnails || !state.thumbnails->builder) return Ok();
  ThumbnailService& service = *state.thumbnails;
  ThumbnailBuilder& builder = *service.builder;
  std::vector<std::string> failures;
  stop_thumbnail_builder(builder);
  forbid_media_processes();
  service.resource_monitor_stop->store(true);
  std::optional<NamedThread> monitor = std::move(*service.resource_monitor_thread->lock_ignoring_poison());
  if (monitor && !monitor->join()) failures.push_back("resource monitor thread panicked");
  if (auto down = shutdown_thumbnail_builder(builder); !down) failures.push_back(down.error());
  stop_media_processes();
  if (failures.empty()) return Ok();
  std::string text = failures.front();
  for (std::size_t i = 1; i < failures.size(); ++i) text += "; " + failures[i];
  return Err(std::move(text));
}

}  // namespace torvel
