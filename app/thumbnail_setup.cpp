// The thumbnail service's start and stop; see thumbnail_setup.h. The order of the start matters:
// the video hooks are in place before the first worker can take a video job, and the writer's
// connections are open before any thread starts, so a database failure leaves nothing running.
#include "app/thumbnail_setup.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/thumbnail_commands.h"
#include "indexer/thumbs/thumbnail_pool.h"
#include "indexer/video/ffmpeg_location.h"
#include "indexer/video/ffmpeg_runner.h"
#include "indexer/video/video_hooks_install.h"
#include "library/db/open.h"

namespace torvel {

Status<std::string> setup_thumbnails(AppState& state, const LibraryPaths& paths, Shell* app) {
  const VideoProgressCallback progress = make_video_progress_callback(app);
  const ThumbnailPoolSizing sizing = size_thumbnail_pool(thumb_worker_override(), read_system_figures());

  auto library = open_library_db(paths.library_db);
  if (!library) return Err(library.error().text());
  auto thumbs = open_thumbs_db(paths.thumbs_db);
  if (!thumbs) return Err(thumbs.error().text());

  std::shared_ptr<ThumbnailBuilder> builder = make_thumbnail_builder(paths, sizing.pool_size, sizing.worker_limit);
  install_video_hooks();
  start_thumbnail_threads(*builder, ThumbnailThreadsConfig{std::move(*library), std::move(*thumbs), progress,
                                                           make_thumbnail_event_sink(app), {}});

  state.memory_worker_limit->store(thumbnail_worker_limit(*builder));
  // The override is read again here, as the monitor's own switch: with a fixed pool nothing moves
  // the limit but the interactive throttle.
  if (!thumb_worker_override()) {
    ResourceMonitorShared shared;
    shared.stop = state.resource_monitor_stop;
    shared.throttle_lock = state.throttle_lock;
    shared.memory_worker_limit = state.memory_worker_limit;
    shared.interactive_active = state.interactive_active;
    shared.interactive_throttle = state.interactive_throttle;
    const std::uint64_t initial_limit = thumbnail_worker_limit(*builder);
    const std::uint64_t pool_size = builder->pool_size;
    *state.resource_monitor_thread->lock_ignoring_poison() =
        spawn_named("resource monitor", [shared, builder, pool_size, initial_limit] {
          resource_monitor_loop(shared, *builder, pool_size, initial_limit, read_system_figures, system_clock());
        });
  }

  if (!ffmpeg_path()) std::fputs("[thumbs] ffmpeg not found: HEIC and video thumbnails are skipped\n", stderr);

  auto services = std::make_shared<ThumbnailServices>();
  services->builder = builder;
  services->accepting_scan_requests = state.accepting_scan_requests;
  services->app = app;
  state.thumbnails = std::move(services);
  state.thumbnail_pool_size = builder->pool_size;
  return Ok();
}

Status<std::string> stop_thumbnails(AppState& state) {
  if (!state.thumbnails || !state.thumbnails->builder) return Ok();
  ThumbnailBuilder& builder = *state.thumbnails->builder;
  std::vector<std::string> failures;
  stop_thumbnail_builder(builder);
  forbid_media_processes();
  state.resource_monitor_stop->store(true);
  std::optional<NamedThread> monitor = std::move(*state.resource_monitor_thread->lock_ignoring_poison());
  if (monitor && !monitor->join()) failures.push_back("resource monitor thread panicked");
  if (auto down = shutdown_thumbnail_builder(builder); !down) failures.push_back(down.error());
  stop_media_processes();
  if (failures.empty()) return Ok();
  std::string text = failures.front();
  for (std::size_t i = 1; i < failures.size(); ++i) text += "; " + failures[i];
  return Err(std::move(text));
}

}  // namespace torvel
