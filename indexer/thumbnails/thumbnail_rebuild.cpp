// Cache rebuilds. `rebuilding` keeps every worker from taking a job while rows are deleted, and the
// wait for in_flight to reach zero means no batch taken before the rebuild can store a thumbnail
// after its rows were cleared. The queue mutex is never held during database work.
#include "indexer/thumbnails/thumbnail_rebuild.h"

#include <cstdio>

#include "indexer/thumbnails/thumbnail_fill.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"
#include "library/thumbnails/thumbnail_rows.h"
#include "library/thumbnails/thumbnail_sources.h"

namespace torvel {
namespace {

// Deletes cached rows and hands the media back to enqueue_missing_thumbnails, which queues
// whatever lacks a thumbnail. Both rebuilds keep one order: raise `rebuilding`, wait, delete,
// lower the flag, refill. The full rebuild also empties the queue, while the folder rebuild checks
// its folder first and leaves queued jobs in place. The retry deletes no rows and neither raises
// the flag nor waits. Failure records go before the refill, since a record that still matches its
// file keeps the video from getting a job.
std::string text_of(const char* key) { return translate_message(current_locale(), key); }

// The text of a failed clear. thumbs.db held by another program past the busy time-out is told to
// the user in words (the engine's own text goes to the log); any other error keeps its text.
std::string clear_failure(const DbError& error) {
  if (error.kind != DbErrorKind::Sqlite || !is_database_busy(error)) return error.text();
  std::fprintf(stderr, "[thumbs] cache clear failed: %s\n", error.message.c_str());
  return text_of("app.database_write_lock_failed");
}

// Whether the file of `file` passes can_make_thumbnail.
bool capable(const ThumbnailFileRow& file, const VideoServices& video) {
  return can_make_thumbnail(std::filesystem::path(file.folder_path) / file.filename, video);
}

// The ids of `files` that are capable.
std::vector<std::int64_t> capable_ids(const std::vector<ThumbnailFileRow>& files, const VideoServices& video) {
  std::vector<std::int64_t> ids;
  for (const ThumbnailFileRow& file : files) {
    if (capable(file, video)) ids.push_back(file.id);
  }
  return ids;
}

// Collects the ids in full before anything is deleted; the read-only library connection is local
// and is gone by the time thumbs.db is opened for the clear.
Result<std::vector<std::int64_t>, std::string> read_all_candidates(const LibraryPaths& paths,
                                                                   const VideoServices& video) {
  auto library = open_library_db_readonly(paths.library_db);
  if (!library) return Err(library.error().text());
  std::vector<std::int64_t> ids;
  auto read = for_each_managed_thumbnail_file(*library, [&](const ThumbnailFileRow& file) {
    if (capable(file, video)) ids.push_back(file.id);
  });
  if (!read) return Err(read.error().text());
  return ids;
}

// Waits with the mutex held until in_flight is 0 or the writer is gone (or, with
// `give_up_on_stop`, stopping is set).
void wait_for_in_flight(ThumbnailQueue& queue, Mutex<ThumbnailQueueState>::Guard& guard, bool give_up_on_stop) {
  // The condition is tested again after each wake-up, because `wake` serves every change of the
  // queue. Without the writer_gone test the wait could last forever, as nothing would lower
  // in_flight any more.
  while (guard->in_flight != 0 && !guard->writer_gone && !(give_up_on_stop && guard->stopping)) {
    queue.wake.wait(guard.native());
  }
}

// Has to run on each way out once `rebuilding` is raised and the wait is over; a flag left up
// would keep the workers idle for good.
void clear_rebuilding(ThumbnailBuilder& builder) {
  builder.queue->state.lock_ignoring_poison()->rebuilding = false;
  builder.queue->notify();
}

}  // namespace

Status<std::string> clear_thumbnail_rows(ThumbnailBuilder& builder, const std::vector<std::int64_t>& ids) {
  // An empty list counts as success and does not even open thumbs.db.
  if (ids.empty()) return Ok();
  auto conn = open_thumbs_db(builder.paths.thumbs_db);
  if (!conn) return Err(clear_failure(conn.error()));
  if (auto cleared = clear_thumb_and_sprite_rows(*conn, ids); !cleared) return Err(clear_failure(cleared.error()));
  return Ok();
}

Result<std::uint64_t, std::string> rebuild_all_thumbnails(ThumbnailBuilder& builder) {
  std::vector<std::int64_t> failed;
  {
    auto guard = builder.queue->state.lock_ignoring_poison();
    // Raised before the wait, so that no new job is taken and in_flight can only fall.
    guard->rebuilding = true;
    wait_for_in_flight(*builder.queue, guard, false);
    guard->running_videos = 0;
    guard->jobs.clear();
    guard->normal.clear();
    guard->priority.clear();
    guard->queued_ids.clear();
    // The ids are copied out so that the sprite failures can be forgotten after the mutex is
    // released.
    for (const auto& [id, stamp] : guard->failed_videos) failed.push_back(id);
    guard->failed_videos.clear();
  }
  for (std::int64_t id : failed) builder.video.forget_sprite_failure(id);
  builder.previews->lock_ignoring_poison()->clear();

  std::optional<std::string> clear_error;
  auto ids = read_all_candidates(builder.paths, builder.video);
  if (!ids) {
    // The error is kept instead of returned: the queue is already empty and `rebuilding` still up,
    // so the flag must be lowered and the missing media queued again even when the clear failed.
    clear_error = ids.error();
  } else if (auto cleared = clear_thumbnail_rows(builder, *ids); !cleared) {
    clear_error = cleared.error();
  }
  clear_rebuilding(builder);

  auto queued = enqueue_missing_thumbnails(builder, std::nullopt);
  // After a good clear the refill's own answer stands, count or error. After a failed clear the
  // caller gets an error even if the refill worked.
  if (!clear_error) return queued;
  if (queued) return Err(*clear_error);
  return Err(
      translate_message(current_locale(), "indexer.thumbnail_queue_recovery_failed", {{"error", queued.error()}}));
}

Result<FolderRebuildResult, std::string> rebuild_folder_thumbnails(ThumbnailBuilder& builder,
                                                                   std::int64_t folder_id) {
  std::vector<std::int64_t> ids;
  {
    // The folder is checked before the queue is touched, so an unknown or unmanaged folder is
    // refused without disturbing the workers. The scope closes the connection before the wait.
    auto library = open_library_db_readonly(builder.paths.library_db);
    if (!library) return Err(library.error().text());
    auto folder = folder_thumbnail_files(*library, folder_id);
    if (!folder) return Err(folder.error().text());
    if (!folder->found) return Err(text_of("indexer.thumbnail_folder_not_registered"));
    if (!folder->managed) return Err(text_of("indexer.thumbnail_folder_not_managed"));
    ids = capable_ids(folder->files, builder.video);
  }
  {
    auto guard = builder.queue->state.lock_ignoring_poison();
    if (guard->stopping) return Err(text_of("indexer.thumbnail_builder_stopped"));
    guard->rebuilding = true;
    wait_for_in_flight(*builder.queue, guard, true);
    // The wait gives up on stopping, so this second test is needed. Nothing has been deleted yet;
    // lowering the flag undoes all that was done.
    if (guard->stopping) {
      guard->rebuilding = false;
      // The guard is still in scope here, so it is unlocked by hand to keep the rule that notify
      // runs without the mutex.
      guard.native().unlock();
      builder.queue->notify();
      return Err(text_of("indexer.thumbnail_builder_stopped"));
    }
  }
  auto cleared = clear_thumbnail_rows(builder, ids);
  // Previews and failure records are dropped only once the rows are gone; after a failed clear
  // they stay as they were.
  if (cleared) {
    {
      auto previews = builder.previews->lock_ignoring_poison();
      for (std::int64_t id : ids) previews->erase(id);
    }
    {
      auto guard = builder.queue->state.lock_ignoring_poison();
      for (std::int64_t id : ids) guard->failed_videos.erase(id);
    }
    for (std::int64_t id : ids) builder.video.forget_sprite_failure(id);
  }
  clear_rebuilding(builder);
  if (!cleared) return Err(cleared.error());

  FolderRebuildResult result;
  result.ids = std::move(ids);
  // A failed refill does not fail the call, because the rows are already deleted: the caller still
  // gets the ids, with the error text beside them.
  if (auto queued = enqueue_missing_thumbnails(builder, folder_id); !queued) {
    result.queue_error =
        translate_message(current_locale(), "indexer.thumbnail_folder_queue_failed", {{"error", queued.error()}});
  }
  result.pause_requested = builder.queue->state.lock_ignoring_poison()->paused;
  return result;
}

// Copies and empties the records under one lock, so a failure recorded in between cannot be lost
// unseen. The sprite failures are forgotten before the refill, outside the mutex.
Result<std::uint64_t, std::string> requeue_failed_videos(ThumbnailBuilder& builder) {
  std::vector<std::int64_t> failed;
  {
    auto guard = builder.queue->state.lock_ignoring_poison();
    for (const auto& [id, stamp] : guard->failed_videos) failed.push_back(id);
    guard->failed_videos.clear();
  }
  for (std::int64_t id : failed) builder.video.forget_sprite_failure(id);
  return enqueue_missing_thumbnails(builder, std::nullopt);
}

}  // namespace torvel
