// The fill operations and the row readers behind them. All statements run on the call's own
// read-only connections before the queue mutex is taken; only the qualification of the collected
// rows (which opens each video candidate's file for its stamp) runs under the mutex.
#include "indexer/thumbnails/thumbnail_fill.h"

#include "indexer/files/bounded_read.h"
#include "indexer/files/media_kind.h"
#include "indexer/imaging/image_decode.h"
#include "indexer/thumbnails/thumbnail_render.h"
#include "library/db/in_list.h"
#include "library/db/open.h"
#include "library/db/thumb_revision.h"
#include "library/db/visible_media.h"
#include "library/formats/media_format.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

constexpr std::size_t kEarlyChunk = 128;

constexpr const char* kMissingSelect =
    "SELECT m.id, f.path, m.filename, m.kind, m.duration_ms\n"
    "  FROM media m JOIN folder f ON f.id = m.folder_id\n";
constexpr const char* kMissingOrder = "\n  ORDER BY f.sort_key, f.id, m.taken_at, m.id";

struct CandidateRow {
  std::int64_t id = 0;
  std::string folder_path;
  std::string filename;
  std::int64_t kind = 0;
  std::optional<std::int64_t> duration_ms;
};

Result<std::vector<CandidateRow>, DbError> query_thumbnail_candidates(Statement& st) {
  std::vector<CandidateRow> rows;
  while (true) {
    auto more = st.step();
    if (!more) return Err(more.error());
    if (!*more) return rows;
    CandidateRow row;
    auto id = st.column_int64(0);
    auto path = st.column_text(1);
    auto name = st.column_text(2);
    auto kind = st.column_int64(3);
    auto duration = st.column_optional_int64(4);
    if (!id) return Err(id.error());
    if (!path) return Err(path.error());
    if (!name) return Err(name.error());
    if (!kind) return Err(kind.error());
    if (!duration) return Err(duration.error());
    rows.push_back({*id, std::move(*path), std::move(*name), *kind, *duration});
  }
}

Result<std::unordered_set<std::int64_t>, DbError> query_media_id_set(Statement& st) {
  std::unordered_set<std::int64_t> ids;
  while (true) {
    auto more = st.step();
    if (!more) return Err(more.error());
    if (!*more) return ids;
    auto id = st.column_int64(0);
    if (!id) return Err(id.error());
    ids.insert(*id);
  }
}

// What the qualification steps did with one row.
enum class Qualified { Current, Skipped, Queued, NotQueued };

// The qualification steps for one row. Skipped: it lacks a current thumbnail, but none can be made
// (its format, or no ffmpeg for it) or its video failed before and is unchanged. The caller holds
// the mutex.
Qualified qualify(ThumbnailQueueState& q, const VideoHooks& hooks, const CandidateRow& row,
                  const std::unordered_set<std::int64_t>& current,
                  const std::unordered_set<std::int64_t>& sprites) {
  const bool video = row.kind == 1;
  if (current.count(row.id) != 0 && (!video || sprites.count(row.id) != 0)) return Qualified::Current;
  const std::filesystem::path path = std::filesystem::path(row.folder_path) / row.filename;
  if (!can_make_thumbnail(path, hooks)) return Qualified::Skipped;
  std::optional<FileStamp> stamp;
  if (video) {
    if (auto file = ReadOnlyFile::open(path)) {
      if (auto s = read_file_stamp(*file)) stamp = *s;
    }
    if (failed_video_unchanged(q, row.id, stamp)) return Qualified::Skipped;
  }
  if (q.queued_ids.count(row.id) != 0) return Qualified::NotQueued;
  ThumbnailJob job{path, video, video ? row.duration_ms : std::nullopt, video ? stamp : std::nullopt};
  return queue_thumbnail_job(q, row.id, std::move(job)) ? Qualified::Queued : Qualified::NotQueued;
}

struct ReadConnections {
  Connection library;
  Connection thumbs;
};

Result<ReadConnections, DbError> open_readers(const ThumbnailBuilder& builder) {
  auto library = open_library_db_readonly(builder.paths.library_db);
  if (!library) return Err(library.error());
  auto thumbs = open_thumbs_db_readonly(builder.paths.thumbs_db);
  if (!thumbs) return Err(thumbs.error());
  return ReadConnections{std::move(*library), std::move(*thumbs)};
}

}  // namespace

bool can_make_thumbnail(const std::filesystem::path& path, const VideoHooks& video) {
  switch (decoder_for_path(path)) {
    case Decoder::Jpeg:
    case Decoder::Signature:
    case Decoder::Tga:
    case Decoder::Psd:
    case Decoder::CameraRaw:
    case Decoder::Heif: return true;  // libheif decodes it, with or without ffmpeg
    case Decoder::Ffmpeg: return video.ffmpeg_available();
    case Decoder::None: return false;
  }
  return false;
}

bool failed_video_unchanged(ThumbnailQueueState& state, std::int64_t id, const std::optional<FileStamp>& stamp) {
  auto it = state.failed_videos.find(id);
  if (it == state.failed_videos.end()) return false;
  if (stamp && *stamp == it->second) return true;
  state.failed_videos.erase(it);
  return false;
}

Result<std::unordered_set<std::int64_t>, DbError> query_ids_in_chunks(const std::vector<std::int64_t>& ids,
                                                                      Connection& thumbs, std::string_view table,
                                                                      bool current_only) {
  std::unordered_set<std::int64_t> found;
  // The table name goes into the statement text, so only the two fixed names are accepted.
  if (table != "thumb" && table != "sprite") {
    return Err(DbError::sqlite(21 /* SQLITE_MISUSE */, "unknown thumbnail table: " + std::string(table)));
  }
  auto asked = for_each_in_chunk(ids, [&](std::span<const std::int64_t> chunk) -> Status<DbError> {
    std::string sql = "SELECT media_id FROM " + std::string(table) + " WHERE ";
    if (current_only) sql += "rev >= ?1 AND ";
    const int first = current_only ? 2 : 1;
    sql += "media_id IN (" + in_list_placeholders(chunk.size(), first) + ")";
    auto st = thumbs.prepare(sql);
    if (!st) return Err(st.error());
    if (current_only) {
      if (auto b = st->bind_int64(1, kCurrentThumbRevision); !b) return b;
    }
    if (auto b = bind_in_list(*st, chunk, first); !b) return b;
    auto part = query_media_id_set(*st);
    if (!part) return Err(part.error());
    found.merge(*part);
    return {};
  });
  if (!asked) return Err(asked.error());
  return found;
}

Result<std::uint64_t, DbError> enqueue_thumbnail_ids(ThumbnailBuilder& builder,
                                                     const std::vector<std::int64_t>& ids) {
  std::uint64_t queued = 0;
  if (ids.empty()) {
    builder.queue->notify();
    return queued;
  }
  auto conns = open_readers(builder);
  if (!conns) return Err(conns.error());
  auto walked = for_each_in_chunk(
      ids,
      [&](std::span<const std::int64_t> chunk) -> Status<DbError> {
        const std::string list = in_list_placeholders(chunk.size());
        auto cand = conns->library.prepare(
            "SELECT m.id, f.path, m.filename, m.kind, m.duration_ms\n"
            "  FROM media m JOIN folder f ON f.id=m.folder_id\n"
            "  WHERE f.managed=1 AND m.duplicate_of IS NULL AND m.id IN (" +
            list + ")");
        if (!cand) return Err(cand.error());
        if (auto b = bind_in_list(*cand, chunk); !b) return b;
        auto rows = query_thumbnail_candidates(*cand);
        if (!rows) return Err(rows.error());

        auto revs = conns->thumbs.prepare("SELECT media_id,rev FROM thumb WHERE media_id IN (" + list + ")");
        if (!revs) return Err(revs.error());
        if (auto b = bind_in_list(*revs, chunk); !b) return b;
        std::unordered_set<std::int64_t> current;
        while (true) {
          auto more = revs->step();
          if (!more) return Err(more.error());
          if (!*more) break;
          auto id = revs->column_int64(0);
          auto rev = revs->column_int64(1);
          if (!id) return Err(id.error());
          if (!rev) return Err(rev.error());
          if (*rev >= kCurrentThumbRevision) current.insert(*id);
        }
        auto sp = conns->thumbs.prepare("SELECT media_id FROM sprite WHERE media_id IN (" + list + ")");
        if (!sp) return Err(sp.error());
        if (auto b = bind_in_list(*sp, chunk); !b) return b;
        auto sprites = query_media_id_set(*sp);
        if (!sprites) return Err(sprites.error());

        auto guard = builder.queue->state.lock();
        if (!guard) throw PoisonedLockError();
        for (const CandidateRow& row : *rows)
          if (qualify(**guard, builder.video, row, current, *sprites) == Qualified::Queued) ++queued;
        return {};
      },
      kEarlyChunk);
  if (!walked) {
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
  std::vector<CandidateRow> rows;
  if (folder_id) {
    auto ids_st = conns->library.prepare("SELECT id FROM media WHERE folder_id=?1");
    if (!ids_st) return Err(ids_st.error().text());
    if (auto b = ids_st->bind_int64(1, *folder_id); !b) return Err(b.error().text());
    auto read = read_int64_column(*ids_st);
    if (!read) return Err(read.error().text());
    const std::vector<std::int64_t> ids = std::move(*read);
    auto c = query_ids_in_chunks(ids, conns->thumbs, "thumb", true);
    if (!c) return Err(c.error().text());
    auto s = query_ids_in_chunks(ids, conns->thumbs, "sprite", false);
    if (!s) return Err(s.error().text());
    current = std::move(*c);
    sprites = std::move(*s);
    auto cand = conns->library.prepare(std::string(kMissingSelect) + "  WHERE f.id = ?1 AND " +
                                       visible_media::condition("f") + kMissingOrder);
    if (!cand) return Err(cand.error().text());
    if (auto b = cand->bind_int64(1, *folder_id); !b) return Err(b.error().text());
    auto r = query_thumbnail_candidates(*cand);
    if (!r) return Err(r.error().text());
    rows = std::move(*r);
  } else {
    auto c_st = conns->thumbs.prepare("SELECT media_id FROM thumb WHERE rev >= ?1");
    if (!c_st) return Err(c_st.error().text());
    if (auto b = c_st->bind_int64(1, kCurrentThumbRevision); !b) return Err(b.error().text());
    auto c = query_media_id_set(*c_st);
    if (!c) return Err(c.error().text());
    auto s_st = conns->thumbs.prepare("SELECT media_id FROM sprite");
    if (!s_st) return Err(s_st.error().text());
    auto s = query_media_id_set(*s_st);
    if (!s) return Err(s.error().text());
    current = std::move(*c);
    sprites = std::move(*s);
    auto cand = conns->library.prepare(std::string(kMissingSelect) + "  WHERE " + visible_media::condition("f") +
                                       kMissingOrder);
    if (!cand) return Err(cand.error().text());
    auto r = query_thumbnail_candidates(*cand);
    if (!r) return Err(r.error().text());
    rows = std::move(*r);
  }
  std::uint64_t queued = 0;
  {
    auto guard = builder.queue->state.lock();
    if (!guard) throw PoisonedLockError();
    if ((*guard)->stopping) {
      return Err(translate_message(current_locale(), "indexer.thumbnail_builder_stopped"));
    }
    for (const CandidateRow& row : rows) {
      const Qualified outcome = qualify(**guard, builder.video, row, current, sprites);
      if (outcome == Qualified::Queued) ++queued;
      if (outcome == Qualified::Skipped && skipped != nullptr) ++*skipped;
    }
  }
  builder.queue->notify();
  return queued;
}

}  // namespace torvel
