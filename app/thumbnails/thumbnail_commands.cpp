// The thumbnail commands. The pause commands and the retry run on the main thread; the
// two cache commands post to the library worker and wait for its reply on the blocking pool, so
// neither the main thread nor a task thread waits for a rebuild.
#include "app/thumbnails/thumbnail_commands.h"

#include <tuple>

#include "app/commands/command_answers.h"
#include "indexer/thumbnails/thumbnail_rebuild.h"
#include "library/core/id_lists.h"
#include "library/core/json_writer.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

std::string shutdown_text() { return translate_message(current_locale(), "app.shutdown_in_progress"); }
std::string builder_stopped_text() {
  return translate_message(current_locale(), "indexer.thumbnail_builder_stopped");
}

bool accepting(const ThumbnailService& service) {
  return service.shutdown == nullptr || service.shutdown->accepting_scan_requests.load();
}

struct SetThumbnailPausedArgs {
  bool paused = false;
  static constexpr auto fields() { return std::tuple{arg_field("paused", &SetThumbnailPausedArgs::paused)}; }
};

struct PrioritizeArgs {
  std::vector<std::int64_t> ids;
  static constexpr auto fields() { return std::tuple{arg_field("ids", &PrioritizeArgs::ids)}; }
};

struct RefreshFolderThumbnailsArgs {
  std::int64_t folder_id = 0;
  static constexpr auto fields() {
    return std::tuple{arg_field("folderId", &RefreshFolderThumbnailsArgs::folder_id)};
  }
};

// A thumbnail command on the service of the published state; the service stays alive for the
// whole call, task commands included.
template <Result<CommandAnswer> (*Body)(CommandCall&, ThumbnailService&)>
Result<CommandAnswer> on_service(CommandCall& call) {
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  const std::shared_ptr<ThumbnailService> service = (*state)->thumbnails;
  if (!service) return Err(builder_stopped_text());
  return Body(call, *service);
}

}  // namespace

namespace {

// Computes the next status, emits it and answers with it. The caller holds pause_control_lock.
Result<CommandAnswer> publish_pause_status(ThumbnailService& service) {
  const WorkerPauseStatus status = compute_worker_pause_status(service);
  emit_worker_pause_status(service.shell, status);
  return CommandAnswer::json(serialize_worker_pause_status(status));
}

}  // namespace

Result<CommandAnswer> worker_pause_status_command(CommandCall&, ThumbnailService& service) {
  auto lock = service.pause_control_lock->lock();
  if (!lock) return CommandAnswer::json(serialize_worker_pause_status(WorkerPauseStatus{}));
  return publish_pause_status(service);
}

Result<CommandAnswer> set_thumbnail_paused_command(CommandCall& call, ThumbnailService& service) {
  auto args = call.args<SetThumbnailPausedArgs>();
  if (!args) return Err(std::move(args.error()));
  auto lock = service.pause_control_lock->lock();
  if (!lock) return Err(std::string(kPoisonedLockText));
  if (!accepting(service)) return Err(shutdown_text());
  if (service.builder) service.builder->queue->set_paused(args->paused);
  return publish_pause_status(service);
}

Result<CommandAnswer> prioritize_command(CommandCall& call, ThumbnailService& service) {
  auto args = call.args<PrioritizeArgs>();
  if (!args) return Err(std::move(args.error()));
  // A repeated id would only stand in the priority list as a stale copy, which is never taken.
  if (service.builder) prioritize_thumbnails(*service.builder, distinct_ids(args->ids));
  return CommandAnswer::json("null");
}

Result<CommandAnswer> retry_failed_video_thumbnails_command(CommandCall&, ThumbnailService& service) {
  if (!service.builder) return Err(builder_stopped_text());
  auto count = requeue_failed_videos(*service.builder);
  if (!count) return Err(std::move(count.error()));
  JsonWriter w;
  w.value(*count);
  return CommandAnswer::json(w.take());
}

Result<CommandAnswer> clear_thumbnail_cache_command(CommandCall& call, ThumbnailService& service) {
  if (!accepting(service)) return Err(shutdown_text());
  auto count = post_and_wait<std::uint64_t>(call, service.post_clear_thumbnail_cache);
  if (!count) return Err(std::move(count.error()));
  JsonWriter w;
  w.value(*count);
  return CommandAnswer::json(w.take());
}

Result<CommandAnswer> refresh_folder_thumbnails_command(CommandCall& call, ThumbnailService& service) {
  auto args = call.args<RefreshFolderThumbnailsArgs>();
  if (!args) return Err(std::move(args.error()));
  if (!accepting(service)) return Err(shutdown_text());
  auto reply =
      post_and_wait<std::pair<std::uint64_t, bool>>(call, service.post_clear_folder_thumbnails, args->folder_id);
  if (!reply) return Err(std::move(reply.error()));
  const auto [count, pause_requested] = *reply;
  JsonWriter w;
  w.begin_object();
  w.key("count").value(count);
  w.key("pause_requested").value(pause_requested);
  w.end_object();
  return CommandAnswer::json(w.take());
}

std::vector<CommandSpec> thumbnail_command_rows() {
  return {
      {"clear_thumbnail_cache", CommandRuns::Task, on_service<clear_thumbnail_cache_command>},
      {"prioritize", CommandRuns::Main, on_service<prioritize_command>},
      {"refresh_folder_thumbnails", CommandRuns::Task, on_service<refresh_folder_thumbnails_command>},
      {"retry_failed_video_thumbnails", CommandRuns::Main, on_service<retry_failed_video_thumbnails_command>},
      {"set_thumbnail_paused", CommandRuns::Main, on_service<set_thumbnail_paused_command>},
      {"worker_pause_status", CommandRuns::Main, on_service<worker_pause_status_command>},
  };
}

}  // namespace torvel
