// The fill operations. Their reads (library/thumbnails) run on the call's own read-only
// connections before the queue mutex is taken; only the qualification of the collected
// rows (which opens each video candidate's file for its stamp) runs under the mutex.
#include "indexer/thumbnails/thumbnail_fill.h"

#include <unordered_set>

#include "indexer/files/bounded_read.h"
#include "indexer/files/media_kind.h"
#include "indexer/imaging/still_format.h"
#include "indexer/thumbnails/thumbnail_render.h"
#include "library/db/in_list.h"
#include "library/db/open.h"
#include "library/formats/media_format.h"
#include "library/i18n/i18n.h"
#include "library/thumbnails/thumbnail_rows.h"
#include "library/thumbnails/thumbnail_sources.h"

namespace torvel {
namespace {

// Works out which media rows lack a current thumbnail and queues a job for each one that can be
// made. One entry point takes a list of ids and handles it in chunks, the other takes a folder or
// the whole library in a single pass. Both collect candidate rows and the sets of finished ids,
// then put each row through the same qualification under the queue mutex. The workers are notified
// after that mutex is released.
constexpr std::size_t kEarlyChunk = 128;

// What the qualification steps did with one row.
enum class Qualified { Current, Skipped, Queued, NotQueued };

// The qualification steps for one row. Skipped: it lacks a current thumbnail, but none can be made
// (its format, or no ffmpeg for it) or its video failed before and is unchanged. The caller holds
// the mutex.
Qualified qualify(ThumbnailQueueState& q, const VideoServices& services, const ThumbnailCandidate& row,
                  const std::unordered_set<std::int64_t>& current,
                  const std::unordered_set<std::int64_t>& sprites) {
  const bool video = row.kind == 1;
  // A video needs its sprite as well as its thumbnail to count as current, so one with only the
  // thumbnail goes on to be queued again.
  if (current.count(row.id) != 0 && (!video || sprites.count(row.id) != 0)) return Qualified::Current;
  const std::filesystem::path path = std::filesystem::path(row.folder_path) / row.filename;
  if (!can_make_thumbnail(path, services)) return Qualified::Skipped;
  // Stays empty if the file cannot be opened or its stamp cannot be read. The video is then not
  // treated as unchanged and may still be queued.
  std::optional<FileStamp> stamp;
  if (video) {
    if (auto file = ReadOnlyFile::open(path)) {
      if (auto s = read_file_stamp(*file)) stamp = *s;
    }
    if (failed_video_unchanged(q, row.id, stamp)) return Qualified::Skipped;
  }
  // Checked before building the job, so an id already listed as queued is neither queued twice nor
  // counted as skipped.
  if (q.queued_ids.count(row.id) != 0) return Qualified::NotQueued;
  // Only videos carry a duration and a stamp; a still's job leaves both empty.
  ThumbnailJob job{path, video, video ? row.duration_ms : std::nullopt, video ? stamp : std::nullopt};
  return queue_thumbnail_job(q, row.id, std::move(job)) ? Qualified::Queued : Qualified::NotQueued;
}

struct ReadConnections {
  Connection library;
  Connection thumbs;
};

// Gives each call its own pair of connections. Both must open, and the first failure is returned
// as it is.
Result<ReadConnections, DbError> open_readers(const ThumbnailBuilder& builder) {
  auto library = open_library_db_readonly(builder.paths.library_db);
  if (!library) return Err(library.error());
  auto thumbs = open_thumbs_db_readonly(builder.paths.thumbs_db);
  if (!thumbs) return Err(thumbs.error());
  return ReadConnections{std::move(*library), std::move(*thumbs)};
}

}  // namespace

bool can_make_thumbnail(const std::filesystem::path& path, const VideoServices& video) {
  const Decoder decoder = decoder_for_path(path);
  // The answer for ffmpeg formats depends on the builder's video services, so the same path can be
  // refused by one builder and accepted by another.
  if (decoder == Decoder::Ffmpeg) return video.ffmpeg_available();
  // A still format's own reader (HEIF's libheif among them) needs no ffmpeg.
  return reads_stills(decoder);
}

// Has a side effect: when the stamp differs or is missing, the failure record is erased, so the
// video counts as untried from then on. It changes the queue state, so the caller must hold the
// queue mutex.
bool failed_video_unchanged(ThumbnailQueueState& state, std::int64_t id, const std::optional<FileStamp>& stamp) {
  auto it = state.failed_videos.find(id);
  if (it == state.failed_videos.end()) return false;
  if (stamp && *stamp == it->second) return true;
  state.failed_videos.erase(it);
  return false;
}

Result<std::uint64_t, DbError> enqueue_thumbnail_ids(ThumbnailBuilder& builder,
                                                     const std::vector<std::int64_t>& ids) {
  std::uint64_t queued = 0;
  // Nothing to look up, so no database is opened, but the waiting threads are still woken.
  if (ids.empty()) {
    builder.queue->notify();
    return queued;
  }
  auto conns = open_readers(builder);
  if (!conns) return Err(conns.error());
  auto walked = for_each_in_chunk(
      ids,
      [&](std::span<const std::int64_t> chunk) -> Status<DbError> {
        auto rows = thumbnail_candidates_among(conns->library, chunk);
        if (!rows) return Err(rows.error());
        auto current = current_thumb_ids_of_chunk(conns->thumbs, chunk);
        if (!current) return Err(current.error());
        auto sprites = sprite_ids_among(conns->thumbs, chunk);
        if (!sprites) return Err(sprites.error());

        // Taken anew for each chunk, after that chunk's three reads, and released before the next
        // chunk is read. Workers can therefore reach the queue between chunks.
        auto guard = builder.queue->state.lock();
        if (!guard) throw PoisonedLockError();
        for (const ThumbnailCandidate& row : *rows)
          if (qualify(**guard, builder.video, row, *current, *sprites) == Qualified::Queued) ++queued;
        return {};
      },
      kEarlyChunk);
  if (!walked) {
    // Jobs from earlier chunks stay queued when a later one fails. If the first chunk queued 40
    // and the second cannot be read, the workers are woken for those 40 while the caller gets the
    // error and no count.
    if (queued > 0) builder.queue->notify();
    return Err(std::move(walked.error()));
  }
  builder.queue->notify();
  return queued;
}

Result<std::uint64_t, std::string> enqueue_missing_thumbnails(ThumbnailBuilder& builder,
                                                              std::optional<std::int64_t> folder_id,
                                                              std::uint64_t* skipped) {
  auto conns = open_readers(builder);
  if (!conns) return Err(conns.error().text());
  std::unordered_set<std::int64_t> current, sprites;
  // A folder limits the lookups to its own media ids; without one, the complete sets are loaded.
  // Either way the sets are ready before the lock is taken.
  if (folder_id) {
    auto ids = thumbnail_folder_media_ids(conns->library, *folder_id);
    if (!ids) return Err(ids.error().text());
    auto c = current_thumb_ids_among(conns->thumbs, *ids);
    if (!c) return Err(c.error().text());
    auto s = sprite_ids_among(conns->thumbs, *ids);
    if (!s) return Err(s.error().text());
    current = std::move(*c);
    sprites = std::move(*s);
  } else {
    auto c = all_current_thumb_ids(conns->thumbs);
    if (!c) return Err(c.error().text());
    auto s = all_sprite_ids(conns->thumbs);
    if (!s) return Err(s.error().text());
    current = std::move(*c);
    sprites = std::move(*s);
  }
  auto rows = visible_thumbnail_candidates(conns->library, folder_id);
  if (!rows) return Err(rows.error().text());
  std::uint64_t queued = 0;
  {
    auto guard = builder.queue->state.lock();
    if (!guard) throw PoisonedLockError();
    // Tested under the same lock that covers the queueing, so a stop cannot slip in between. It
    // either comes first and is seen here, or comes later and clears the jobs added below.
    if ((*guard)->stopping) {
      return Err(translate_message(current_locale(), "indexer.thumbnail_builder_stopped"));
    }
    for (const ThumbnailCandidate& row : *rows) {
      const Qualified outcome = qualify(**guard, builder.video, row, current, sprites);
      if (outcome == Qualified::Queued) ++queued;
      // Adds to the caller's counter without resetting it, so the caller must start it at zero. A
      // null pointer means the count is not wanted.
      if (outcome == Qualified::Skipped && skipped != nullptr) ++*skipped;
    }
  }
  builder.queue->notify();
  return queued;
}

}  // namespace torvel
