// The thumbnail commands and events. The pause commands and the retry run on the main thread; the
// two cache commands post to the library worker and wait for its reply on the blocking pool, so
// neither the main thread nor a task thread waits for a rebuild.
#include "app/thumbnail_commands.h"

#include "indexer/thumbs/thumbnail_rebuild.h"
#include "library/core/json_writer.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

// Carries the interface's pause, priority, retry and cache requests to the thumbnail builder and
// sends events back. The pause commands hold pause_control_lock while they compute, emit and
// answer, so statuses leave in the order of their revisions. The two cache commands hand a reply
// channel to the library worker, whose handle_ functions do the rebuild and answer through it.
// Most JSON is assembled by hand from numbers and fixed words.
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

std::string shutdown_text() { return translate_message(current_locale(), "app.shutdown_in_progress"); }

constexpr const char* kReplyClosedText = "receiving on a closed channel";

// Gives "[]" for an empty list and "[4,7]" for 4 and 7.
std::string ids_json(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

}  // namespace

std::string serialize_worker_pause_status(const WorkerPauseStatus& s) {
  return "{\"revision\":" + std::to_string(s.revision) + ",\"import\":{\"phase\":\"" + phase_name(s.import_phase) +
         "\"},\"thumbnails\":{\"phase\":\"" + phase_name(s.thumbnails_phase) + "\"}}";
}

// Derives the import phase from the gate's flags and the thumbnail phase from the builder's queue,
// then draws a new revision. The counter starts at 0, so the first computed status carries 1;
// revision 0 appears only in the fallback answer for a poisoned lock.
WorkerPauseStatus compute_worker_pause_status(ThumbnailServices& services) {
  WorkerPauseStatus status;
  const ImportPauseFlags& gate = *services.import_gate;
  // A stopping gate reads as running even while its paused flag is set.
  if (!gate.paused.load() || gate.stop.load()) {
    status.import_phase = PausePhase::Running;
  } else if (!services.import_running->load() || gate.parked.load()) {
    // With no import running there is nothing to wait for, so a requested pause counts as reached
    // at once.
    status.import_phase = PausePhase::Paused;
  } else {
    // An import is still running and has not parked yet.
    status.import_phase = PausePhase::Pausing;
  }
  // Without a builder these defaults stand and the thumbnails read as running.
  bool paused = false;
  std::uint64_t in_flight = 0;
  if (services.builder) {
    // Both values are copied under one lock, so the flag and the job count belong to the same
    // moment.
    auto guard = services.builder->queue->state.lock_ignoring_poison();
    paused = guard->paused;
    in_flight = guard->in_flight;
  }
  // A pause with 2 jobs in flight reads as pausing, and as paused once the count is 0.
  status.thumbnails_phase = !paused ? PausePhase::Running : in_flight == 0 ? PausePhase::Paused : PausePhase::Pausing;
  status.revision = services.pause_revision->fetch_add(1) + 1;
  return status;
}

void emit_worker_pause_status(Shell* app, const WorkerPauseStatus& status) {
  emit(app, "worker-pause-status", serialize_worker_pause_status(status));
}

// The callback keeps the bare app pointer, so a non-null app must outlive it. The filename is the
// one free text here and goes through append_json_string; a quote in it would otherwise break the
// JSON.
VideoProgressCallback make_video_progress_callback(Shell* app) {
  return [app](const VideoThumbnailProgress& p) {
    std::string json = "{\"id\":" + std::to_string(p.id) + ",\"filename\":";
    append_json_string(json, p.filename);
    json += ",\"phase\":\"";
    json += video_phase_name(p.phase);
    json += "\"}";
    emit(app, "video-thumbnail-progress", std::move(json));
  };
}

ThumbnailEventSink make_thumbnail_event_sink(Shell* app) {
  return [app](const std::string& name, const std::string& json) { emit(app, name.c_str(), json); };
}

// Even a plain query draws a new revision and emits the event. On a poisoned lock it answers a
// fixed running status instead of an error and emits nothing.
Result<CommandAnswer> worker_pause_status_command(CommandCall&, ThumbnailServices& services) {
  auto lock = services.pause_control_lock->lock();
  if (!lock) {
    return CommandAnswer::json(R"({"revision":0,"import":{"phase":"running"},"thumbnails":{"phase":"running"}})");
  }
  const WorkerPauseStatus status = compute_worker_pause_status(services);
  emit_worker_pause_status(services.app, status);
  return CommandAnswer::json(serialize_worker_pause_status(status));
}

Result<CommandAnswer> set_thumbnail_paused_command(CommandCall& call, ThumbnailServices& services) {
  // The argument is read before the lock is taken, so a bad one changes nothing.
  auto paused = call.arg<bool>("paused");
  if (!paused) return Err(std::move(paused.error()));
  auto lock = services.pause_control_lock->lock();
  if (!lock) return Err(std::string(kPoisonedLockText));
  // Checked after the lock is obtained, so a call that had to wait for it still notices a shutdown
  // begun in the meantime.
  if (!services.accepting_scan_requests->load()) return Err(shutdown_text());
  if (services.builder) {
    // The temporary guard is released at the end of this statement. That matters because
    // compute_worker_pause_status locks the same queue mutex below.
    services.builder->queue->state.lock_ignoring_poison()->paused = *paused;
    services.builder->queue->notify();
  }
  // Computed and emitted with pause_control_lock still held, so a concurrent pause command cannot
  // slip its status in between.
  const WorkerPauseStatus status = compute_worker_pause_status(services);
  emit_worker_pause_status(services.app, status);
  return CommandAnswer::json(serialize_worker_pause_status(status));
}

Result<CommandAnswer> prioritize_command(CommandCall& call, ThumbnailServices& services) {
  auto ids = call.arg<std::vector<std::int64_t>>("ids");
  if (!ids) return Err(std::move(ids.error()));
  // Without a builder the request is dropped and still answers null, unlike the retry command,
  // which reports an error.
  if (services.builder) prioritize_thumbnails(*services.builder, *ids);
  return CommandAnswer::json("null");
}

Result<CommandAnswer> retry_failed_video_thumbnails_command(CommandCall&, ThumbnailServices& services) {
  if (!services.builder) return Err(translate_message(current_locale(), "indexer.thumbnail_builder_stopped"));
  auto count = requeue_failed_videos(*services.builder);
  if (!count) return Err(std::move(count.error()));
  return CommandAnswer::json(std::to_string(*count));
}

Result<CommandAnswer> clear_thumbnail_cache_command(CommandCall& call, ThumbnailServices& services) {
  if (!services.accepting_scan_requests->load()) return Err(shutdown_text());
  auto [tx, rx] = make_channel<ClearCacheReply>();
  if (!services.post_clear_thumbnail_cache) return Err(std::string(kClosedChannelText));
  if (auto posted = services.post_clear_thumbnail_cache(std::move(tx)); !posted) return Err(posted.error());
  // The receiver sits behind a shared_ptr so that the lambda can be copied without copying the
  // receiver, and can call recv from its const call operator.
  auto reply = call.blocking([rx = std::make_shared<Receiver<ClearCacheReply>>(std::move(rx))] { return rx->recv(); });
  // The reply is unwrapped in layers: first a failure of the blocking call, then a channel closed
  // without an answer, then the worker's own error. Only after these comes the count, so 12 is
  // answered as "12".
  if (!reply) return Err(std::move(reply.error()));
  if (!*reply) return Err(std::string(kReplyClosedText));
  if (!**reply) return Err((**reply).error());
  return CommandAnswer::json(std::to_string(***reply));
}

Result<CommandAnswer> refresh_folder_thumbnails_command(CommandCall& call, ThumbnailServices& services) {
  auto folder = call.arg<std::int64_t>("folderId");
  if (!folder) return Err(std::move(folder.error()));
  // Tested before the channel is made, so nothing is posted to the worker once requests are
  // refused.
  if (!services.accepting_scan_requests->load()) return Err(shutdown_text());
  auto [tx, rx] = make_channel<ClearFolderReply>();
  if (!services.post_clear_folder_thumbnails) return Err(std::string(kClosedChannelText));
  if (auto posted = services.post_clear_folder_thumbnails(*folder, std::move(tx)); !posted) return Err(posted.error());
  auto reply = call.blocking([rx = std::make_shared<Receiver<ClearFolderReply>>(std::move(rx))] { return rx->recv(); });
  if (!reply) return Err(std::move(reply.error()));
  if (!*reply) return Err(std::string(kReplyClosedText));
  if (!**reply) return Err((**reply).error());
  // A reply of (3, false) becomes {"count":3,"pause_requested":false}.
  const auto [count, pause_requested] = ***reply;
  return CommandAnswer::json("{\"count\":" + std::to_string(count) +
                             ",\"pause_requested\":" + (pause_requested ? "true" : "false") + "}");
}

// Runs the rebuild to its end, then emits the event before replying, so the event has been issued
// by the time the waiting command wakes.
void handle_clear_thumbnail_cache(ThumbnailBuilder& builder, Shell* app, Sender<ClearCacheReply> reply) {
  auto result = rebuild_all_thumbnails(builder);
  emit(app, "thumbnail-cache-cleared", "true");
  (void)reply.send(result ? ClearCacheReply(*result) : ClearCacheReply(Err(result.error())));
}

void handle_clear_folder_thumbnails(ThumbnailBuilder& builder, Shell* app, std::int64_t folder_id,
                                    Sender<ClearFolderReply> reply) {
  auto result = rebuild_folder_thumbnails(builder, folder_id);
  if (!result) {
    (void)reply.send(Err(result.error()));
    return;
  }
  emit(app, "thumbnail-folder-cache-cleared",
       "{\"folder_id\":" + std::to_string(folder_id) + ",\"ids\":" + ids_json(result->ids) + "}");
  // A queue error comes inside an otherwise successful result. The event with the affected ids has
  // already gone out by then, and only the command's answer turns into an error.
  if (result->queue_error) {
    (void)reply.send(Err(*result->queue_error));
  } else {
    (void)reply.send(std::make_pair(static_cast<std::uint64_t>(result->ids.size()), result->pause_requested));
  }
}

}  // namespace torvel
