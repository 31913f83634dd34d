// The catalogue reads of the thumbnail road and the writer's media update (thumbnail_sources.h).
// Each reader takes the columns of a row in their order, so that the first bad value is the error.
#include "library/thumbnails/thumbnail_sources.h"

#include <utility>

#include "library/db/in_list.h"
#include "library/db/visible_media.h"

namespace torvel {
namespace {

// The rebuilds' files: a media row with its folder's path.
#define TORVEL_THUMBNAIL_FILES_SQL \
  "SELECT m.id, f.path, m.filename\n  FROM media m JOIN folder f ON f.id=m.folder_id\n"

// The column order is the one read_candidate expects. The text ends after the join, so that each
// caller can add its own WHERE clause.
constexpr const char* kVisibleCandidates =
    "SELECT m.id, f.path, m.filename, m.kind, m.duration_ms\n"
    "  FROM media m JOIN folder f ON f.id = m.folder_id\n";
// The folder id separates folders with equal sort keys and the media id separates files with equal
// times, so the order is the same on every run.
constexpr const char* kVisibleCandidatesOrder = "\n  ORDER BY f.sort_key, f.id, m.taken_at, m.id";

// SQLite evaluates every right-hand side against the old row, which is what lets width and height
// swap without a temporary. If either stored side is 0, both are taken from the thumbnail.
// Otherwise they swap when the orientations disagree: a stored 4000x3000 with a 240x320 thumbnail
// becomes 3000x4000. A square thumbnail says nothing about orientation and leaves known sizes
// alone.
constexpr const char* kUpdateMedia =
    "UPDATE media SET color = ?2,\n"
    "  width = CASE WHEN width = 0 OR height = 0 THEN ?3\n"
    "    WHEN ?3 != ?4 AND (width > height) != (?3 > ?4) THEN height ELSE width END,\n"
    "  height = CASE WHEN width = 0 OR height = 0 THEN ?4\n"
    "    WHEN ?3 != ?4 AND (width > height) != (?3 > ?4) THEN width ELSE height END\n"
    "  WHERE id = ?1";

// Every remaining row of `st`, each read by `read` (answering Result<Row, DbError>).
template <class Row, class Read>
Result<std::vector<Row>, DbError> read_rows(Statement& st, Read&& read) {
  // One unreadable row fails the whole read; the rows before it are discarded.
  std::vector<Row> rows;
  while (true) {
    auto more = st.step();
    if (!more) return Err(more.error());
    if (!*more) return rows;
    auto row = read(st);
    if (!row) return Err(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
}

// The first row of `sql` with `media_id` bound to ?1, read by `read`; nullopt when there is none.
// Prepared afresh: each is asked once per connection.
template <class Row, class Read>
Result<std::optional<Row>, DbError> read_media_row(Connection& library, const char* sql, std::int64_t media_id,
                                                   Read&& read) {
  auto st = library.prepare(sql);
  if (!st) return Err(st.error());
  if (auto b = st->bind_int64(1, media_id); !b) return Err(b.error());
  auto row = st->step();
  if (!row) return Err(row.error());
  // A missing row is a success holding nullopt, which callers can tell apart from a database
  // error.
  if (!*row) return std::optional<Row>();
  auto value = read(*st);
  if (!value) return Err(std::move(value.error()));
  return std::optional<Row>(std::move(*value));
}

// Serves both candidate queries, so their column lists must stay in this order. All five columns
// are fetched first, but the checks run from left to right and the leftmost error is returned. A
// NULL duration is accepted as nullopt, while the other columns must hold a value.
Result<ThumbnailCandidate, DbError> read_candidate(const Statement& st) {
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
  return ThumbnailCandidate{*id, std::move(*path), std::move(*name), *kind, *duration};
}

// Matches the column order of TORVEL_THUMBNAIL_FILES_SQL, which both of its callers use.
Result<ThumbnailFileRow, DbError> read_file_row(const Statement& st) {
  auto id = st.column_int64(0);
  auto path = st.column_text(1);
  auto name = st.column_text(2);
  if (!id) return Err(id.error());
  if (!path) return Err(path.error());
  if (!name) return Err(name.error());
  return ThumbnailFileRow{*id, std::move(*path), std::move(*name)};
}

}  // namespace

Result<std::vector<ThumbnailCandidate>, DbError> thumbnail_candidates_among(Connection& library,
                                                                            std::span<const std::int64_t> ids) {
  // All ids go into a single statement without chunking, so the caller must keep the list within
  // the engine's parameter limit. Ids that are unknown, duplicates of other media or in unmanaged
  // folders are left out silently, and the rows come in no set order.
  auto st = library.prepare(
      "SELECT m.id, f.path, m.filename, m.kind, m.duration_ms\n"
      "  FROM media m JOIN folder f ON f.id=m.folder_id\n"
      "  WHERE f.managed=1 AND m.duplicate_of IS NULL AND m.id IN (" +
      in_list_placeholders(ids.size()) + ")");
  if (!st) return Err(st.error());
  if (auto b = bind_in_list(*st, ids); !b) return Err(b.error());
  return read_rows<ThumbnailCandidate>(*st, read_candidate);
}

Result<std::vector<ThumbnailCandidate>, DbError> visible_thumbnail_candidates(
    Connection& library, std::optional<std::int64_t> folder_id) {
  // Without a folder id the candidates come from all folders; the visibility condition and the
  // order are the same in both branches.
  if (folder_id) {
    // The "f" given to the condition is the folder alias in kVisibleCandidates; renaming one
    // without the other breaks the statement.
    auto st = library.prepare(std::string(kVisibleCandidates) + "  WHERE f.id = ?1 AND " +
                              visible_media::condition("f") + kVisibleCandidatesOrder);
    if (!st) return Err(st.error());
    if (auto b = st->bind_int64(1, *folder_id); !b) return Err(b.error());
    return read_rows<ThumbnailCandidate>(*st, read_candidate);
  }
  auto st = library.prepare(std::string(kVisibleCandidates) + "  WHERE " + visible_media::condition("f") +
                            kVisibleCandidatesOrder);
  if (!st) return Err(st.error());
  return read_rows<ThumbnailCandidate>(*st, read_candidate);
}

Result<std::vector<std::int64_t>, DbError> thumbnail_folder_media_ids(Connection& library,
                                                                      std::int64_t folder_id) {
  // Takes every media row of the folder, with no test for managed, visible or duplicate, unlike
  // the candidate queries. An unknown folder gives an empty list.
  auto st = library.prepare("SELECT id FROM media WHERE folder_id=?1");
  if (!st) return Err(st.error());
  if (auto b = st->bind_int64(1, folder_id); !b) return Err(b.error());
  return read_int64_column(*st);
}

Status<DbError> for_each_managed_thumbnail_file(Connection& library,
                                                const std::function<void(const ThumbnailFileRow&)>& visit) {
  auto st = library.prepare(TORVEL_THUMBNAIL_FILES_SQL "  WHERE f.managed=1");
  if (!st) return Err(st.error());
  while (true) {
    auto more = st->step();
    if (!more) return Err(more.error());
    if (!*more) return {};
    auto row = read_file_row(*st);
    if (!row) return Err(std::move(row.error()));
    // Rows are handed over while the statement is still being stepped, so the list is never held
    // in memory. An error on a later row comes after earlier visits have taken effect, and the
    // reference is good only during the call.
    visit(*row);
  }
}

Result<FolderThumbnailFiles, DbError> folder_thumbnail_files(Connection& library, std::int64_t folder_id) {
  FolderThumbnailFiles folder;
  auto managed = library.prepare("SELECT managed FROM folder WHERE id = ?1");
  if (!managed) return Err(managed.error());
  if (auto b = managed->bind_int64(1, folder_id); !b) return Err(b.error());
  auto row = managed->step();
  if (!row) return Err(row.error());
  // The flags tell apart the cases that yield no files: no such folder returns here with `found`
  // unset, and an unmanaged one returns below with only `found` set.
  if (!*row) return folder;
  folder.found = true;
  auto flag = managed->column_int64(0);
  if (!flag) return Err(flag.error());
  if (*flag == 0) return folder;
  folder.managed = true;
  // Unless the caller holds a transaction, the folder may change between the two statements.
  // Testing `managed` again means that a folder unmanaged in between yields no files.
  auto st = library.prepare(TORVEL_THUMBNAIL_FILES_SQL "  WHERE f.id = ?1 AND f.managed = 1");
  if (!st) return Err(st.error());
  if (auto b = st->bind_int64(1, folder_id); !b) return Err(b.error());
  auto files = read_rows<ThumbnailFileRow>(*st, read_file_row);
  if (!files) return Err(std::move(files.error()));
  folder.files = std::move(*files);
  return folder;
}

Result<std::optional<VideoFileRow>, DbError> video_file_row(Connection& library, std::int64_t media_id) {
  // The kind test is part of the query, so an id of another kind gives nullopt, just like an id
  // that doesn't exist.
  return read_media_row<VideoFileRow>(
      library,
      "SELECT f.path, m.filename, m.duration_ms FROM media m JOIN folder f ON f.id = m.folder_id\n"
      "             WHERE m.id = ?1 AND m.kind = 1",
      media_id, [](const Statement& st) -> Result<VideoFileRow, DbError> {
        auto folder = st.column_text(0);
        if (!folder) return Err(folder.error());
        auto name = st.column_text(1);
        if (!name) return Err(name.error());
        auto duration = st.column_optional_int64(2);
        if (!duration) return Err(duration.error());
        return VideoFileRow{std::move(*folder), std::move(*name), *duration};
      });
}

Result<std::optional<EditedPhotoRow>, DbError> edited_photo_row(Connection& library, std::int64_t media_id) {
  // Media without an edit are filtered out in SQL and give nullopt. This also means that the text
  // getter for `edit` never meets a NULL.
  return read_media_row<EditedPhotoRow>(
      library,
      "SELECT f.path, m.filename, m.edit, m.size, m.mtime FROM media m\n"
      "JOIN folder f ON f.id = m.folder_id WHERE m.id = ?1 AND m.edit IS NOT NULL",
      media_id, [](const Statement& st) -> Result<EditedPhotoRow, DbError> {
        auto folder = st.column_text(0);
        if (!folder) return Err(folder.error());
        auto filename = st.column_text(1);
        if (!filename) return Err(filename.error());
        auto edit = st.column_text(2);
        if (!edit) return Err(edit.error());
        auto size = st.column_int64(3);
        if (!size) return Err(size.error());
        auto mtime = st.column_int64(4);
        if (!mtime) return Err(mtime.error());
        return EditedPhotoRow{std::move(*folder), std::move(*filename), std::move(*edit), *size, *mtime};
      });
}

Result<std::optional<MediaDimensions>, DbError> update_media_from_thumbnail(Connection& library,
                                                                            std::int64_t media_id,
                                                                            std::int64_t color,
                                                                            std::int64_t thumb_width,
                                                                            std::int64_t thumb_height) {
  // The sizes are read before the update because the caller is given the values from before it.
  auto select = library.prepare_cached("SELECT width, height FROM media WHERE id = ?1");
  if (!select) return Err(select.error());
  if (auto b = select->bind_int64(1, media_id); !b) return Err(b.error());
  auto row = select->step();
  if (!row) return Err(row.error());
  // Nothing is written for an id that has no row.
  if (!*row) return std::optional<MediaDimensions>();
  auto w = select->column_int64(0);
  auto h = select->column_int64(1);
  if (!w) return Err(w.error());
  if (!h) return Err(h.error());
  const MediaDimensions before{*w, *h};
  auto update = library.prepare_cached(kUpdateMedia);
  if (!update) return Err(update.error());
  // All four binds run while the list is being built; the loop then returns the first failure in
  // parameter order, before the update can run.
  for (auto b : {update->bind_int64(1, media_id), update->bind_int64(2, color), update->bind_int64(3, thumb_width),
                 update->bind_int64(4, thumb_height)}) {
    if (!b) return Err(b.error());
  }
  if (auto r = update->run(); !r) return Err(r.error());
  // The old sizes are returned whether or not the update changed them, so this result alone
  // doesn't tell that a swap took place.
  return std::optional<MediaDimensions>(before);
}

}  // namespace torvel
