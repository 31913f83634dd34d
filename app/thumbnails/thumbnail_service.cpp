// The thumbnail service's start and stop; see thumbnail_service.h. The order of the start matters:
// the video road is part of the builder before the first worker can take a video job, and the
// writer's connections are open before any thread starts, so a database failure leaves nothing
// running.
#include "app/thumbnails/thumbnail_service.h"

#include <cstdio>
#include <string>
#include <vector>

#include "indexer/thumbnails/thumbnail_pool.h"
#include "indexer/thumbnails/thumbnail_rebuild.h"
#include "indexer/video/ffmpeg_location.h"
#include "indexer/video/ffmpeg_runner.h"
#include "library/core/json_writer.h"
#include "library/db/open.h"
#include "platform/shell/startup_trace.h"

namespace torvel {
namespace {

// Creates the ThumbnailService of an AppState and stops it again, turns the pause flags into a
// numbered status, and carries the results of cache rebuilds to events and replies. The service
// shares its flags and locks with the resource monitor thread through shared pointers, which is
// how the stop can signal that thread and join it. Events pass through one helper that drops them
// when there is no Shell, so the rest of the code need not test for it.
const char* phase_name(PausePhase phase) {
  switch (phase) {
    case PausePhase::Running: return "running";
    case PausePhase::Pausing: return "pausing";
    case PausePhase::Paused: return "paused";
  }
  return "running";
}

void emit(Shell* app, const char* name, std::string json) {
  if (app != nullptr) (void)app->emit(name, std::move(json));
}

}  // namespace

std::string serialize_worker_pause_status(const WorkerPauseStatus& s) {
  JsonWriter w;
  w.begin_object();
  w.key("revision").value(s.revision);
  w.key("import").begin_object().key("phase").value(phase_name(s.import_phase)).end_object();
  w.key("thumbnails").begin_object().key("phase").value(phase_name(s.thumbnails_phase)).end_object();
  w.end_object();
  return w.take();
}

WorkerPauseStatus compute_worker_pause_status(ThumbnailService& service) {
  WorkerPauseStatus status;
  // The null test must come first. A gate that is stopping counts as running even if its pause
  // flag is still set.
  if (service.import_gate == nullptr || !service.import_gate->is_paused() || service.import_gate->stop.load()) {
    status.import_phase = PausePhase::Running;
  } else if (!service.import_running->load() || service.import_gate->is_parked()) {
    // A requested pause is complete when no import is running or the running one has parked; until
    // then it is reported as pausing. import_running is read only when there is a gate, so the two
    // must be set together.
    status.import_phase = PausePhase::Paused;
  } else {
    status.import_phase = PausePhase::Pausing;
  }
  ThumbnailPauseSnapshot queue;
  if (service.builder) queue = service.builder->queue->pause_snapshot();
  // With the queue paused and two jobs in flight the phase is pausing; it becomes paused once a
  // status is computed with none left.
  status.thumbnails_phase = !queue.paused          ? PausePhase::Running
                            : queue.in_flight == 0 ? PausePhase::Paused
                                                   : PausePhase::Pausing;
  // fetch_add returns the old value, so the first status, counted from 0, carries revision 1.
  status.revision = service.pause_revision->fetch_add(1) + 1;
  return status;
}

void emit_worker_pause_status(Shell* app, const WorkerPauseStatus& status) {
  emit(app, "worker-pause-status", serialize_worker_pause_status(status));
}

VideoProgressCallback make_video_progress_callback(Shell* app) {
  // The callback keeps the bare pointer, so the Shell must outlive the threads that hold the
  // callback.
  return [app](const VideoThumbnailProgress& p) {
    JsonWriter w;
    w.begin_object();
    w.key("id").value(p.id);
    w.key("filename").value(p.filename);
    w.key("phase").value(video_phase_name(p.phase));
    w.end_object();
    emit(app, "video-thumbnail-progress", w.take());
  };
}

ThumbnailEventSink make_thumbnail_event_sink(Shell* app) {
  return [app](const std::string& name, const std::string& json) { emit(app, name.c_str(), json); };
}

ThumbnailServices make_thumbnail_services(Shell* app) {
  return ThumbnailServices{make_video_progress_callback(app), make_thumbnail_event_sink(app), {}};
}

Status<std::string> start_thumbnail_service(AppState& state, VideoServices video) {
  Shell* app = state.shell;
  const LibraryPaths& paths = state.library.paths;
  const ThumbnailPoolSizing sizing = size_thumbnail_pool(thumb_worker_override(), read_system_figures());

  auto library = open_library_db(paths.library_db);
  if (!library) return Err(library.error().text());
  auto thumbs = open_thumbs_db(paths.thumbs_db);
  if (!thumbs) return Err(thumbs.error().text());

  // The service stays local until the end of the function, so a failed start leaves
  // state.thumbnails as it was.
  auto service = std::make_shared<ThumbnailService>();
  std::shared_ptr<ThumbnailBuilder> builder =
      make_thumbnail_builder(paths, sizing.pool_size, sizing.worker_limit, std::move(video));
  // Both connections are handed over here; this function must not use them afterwards.
  start_thumbnail_threads(
      *builder, ThumbnailThreadsConfig{std::move(*library), std::move(*thumbs), make_thumbnail_services(app), {}});

  service->memory_worker_limit->store(thumbnail_worker_limit(*builder));
  // The override is read again here, as the monitor's own switch: with a fixed pool nothing moves
  // the limit but the interactive throttle.
  if (!thumb_worker_override()) {
    // The monitor gets copies of the shared pointers, not the service itself, so its flags and
    // locks stay valid however long the thread runs.
    ResourceMonitorShared shared;
    shared.stop = service->resource_monitor_stop;
    shared.throttle_lock = service->throttle_lock;
    shared.memory_worker_limit = service->memory_worker_limit;
    shared.interactive_active = service->interactive_active;
    shared.interactive_throttle = state.interactive_throttle;
    const std::uint64_t initial_limit = thumbnail_worker_limit(*builder);
    // The lambda captures the builder's shared pointer by value, which keeps the builder alive
    // until the monitor has ended.
    const std::uint64_t pool_size = builder->pool_size;
    *service->resource_monitor_thread->lock_ignoring_poison() =
        spawn_named("resource monitor", [shared, builder, pool_size, initial_limit] {
          resource_monitor_loop(shared, *builder, pool_size, initial_limit, read_system_figures, system_clock());
        });
  }

  trace_startup("set-up: thumbnail threads started");
  if (auto notice = ffmpeg_notice(find_ffmpeg())) std::fputs(notice->c_str(), stderr);
  trace_startup("set-up: ffmpeg looked for");

  service->builder = builder;
  service->pool_size = builder->pool_size;
  service->import_gate = state.import_gate;
  service->import_running = state.import_running;
  service->shutdown = state.shutdown;
  service->shell = app;
  // Published last, with the builder and the application's gates already filled in, so whoever
  // finds the service in the state finds it complete.
  state.thumbnails = std::move(service);
  return Ok();
}

std::optional<std::string> ffmpeg_notice(const FfmpegSearch& search) {
  // A found path settles the matter; the settled flag only chooses between the two messages when
  // there is none.
  if (search.path) return std::nullopt;
  if (search.settled) return std::string("[thumbs] ffmpeg not found: video thumbnails are skipped\n");
  return "[thumbs] ffmpeg did not answer its version check in " + std::to_string(kVersionProbeLimitS) +
         " s: video thumbnails wait until it does\n";
}

Status<std::string> stop_thumbnail_service(AppState& state) {
  // A missing service or builder counts as already stopped and gives success.
  if (!state.thumbnails || !state.thumbnails->builder) return Ok();
  ThumbnailService& service = *state.thumbnails;
  ThumbnailBuilder& builder = *service.builder;
  std::vector<std::string> failures;
  stop_thumbnail_builder(builder);
  // Comes before the joins, so a worker finishing its last job cannot start another ffmpeg child
  // while the shutdown waits for it.
  forbid_media_processes();
  service.resource_monitor_stop->store(true);
  // The handle is moved out under the lock, and the lock is released at the end of this statement,
  // so the join below does not hold it. The optional is empty when the worker override kept the
  // monitor from starting.
  std::optional<NamedThread> monitor = std::move(*service.resource_monitor_thread->lock_ignoring_poison());
  if (monitor && !monitor->join()) failures.push_back("resource monitor thread panicked");
  if (auto down = shutdown_thumbnail_builder(builder); !down) failures.push_back(down.error());
  // Runs after the workers are joined, when none of them can still be using a child.
  stop_media_processes();
  if (failures.empty()) return Ok();
  std::string text = failures.front();
  // Starts at the second entry because the text already holds the first; two failures a and b give
  // "a; b".
  for (std::size_t i = 1; i < failures.size(); ++i) text += "; " + failures[i];
  return Err(std::move(text));
}

void handle_clear_thumbnail_cache(ThumbnailBuilder& builder, Shell* app, Sender<ClearCacheReply> reply) {
  auto result = rebuild_all_thumbnails(builder);
  // Sent before the reply, so the event is already out when the waiting command gets its answer.
  emit(app, "thumbnail-cache-cleared", "true");
  (void)reply.send(result ? ClearCacheReply(*result) : ClearCacheReply(Err(result.error())));
}

void handle_clear_folder_thumbnails(ThumbnailBuilder& builder, Shell* app, std::int64_t folder_id,
                                    Sender<ClearFolderReply> reply) {
  auto result = rebuild_folder_thumbnails(builder, folder_id);
  if (!result) {
    (void)reply.send(Err(result.error()));
    // Leaves before the event is built, so listeners are not told of a folder that was not
    // rebuilt.
    return;
  }
  JsonWriter w;
  w.begin_object();
  w.key("folder_id").value(folder_id);
  w.key("ids").begin_array();
  for (std::int64_t id : result->ids) w.value(id);
  w.end_array();
  w.end_object();
  emit(app, "thumbnail-folder-cache-cleared", w.take());
  // A queue error can accompany a rebuild that did clear ids: the event above has then gone out
  // although the caller gets an error. Otherwise the reply's count equals the number of ids in the
  // event.
  if (result->queue_error) {
    (void)reply.send(Err(*result->queue_error));
  } else {
    (void)reply.send(std::make_pair(static_cast<std::uint64_t>(result->ids.size()), result->pause_requested));
  }
}

}  // namespace torvel
