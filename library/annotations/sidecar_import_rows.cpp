// The statements of the scan's sidecar import. The per-file statements bind ?1 the folder id,
// ?2 the file name and ?3 the value.
#include "library/annotations/sidecar_import_rows.h"

#include <utility>

#include "library/annotations/star_sql.h"
#include "library/db/file_version_sql.h"

namespace torvel {
namespace {

// Replaces a folder's annotations in the media and tag tables with values handed in file by file,
// and looks up media rows by folder and name. The order matters: clear_folder has to run before
// the setters and add_tag for the same folder, as it wipes what they write. The setters differ
// only in their statement and in the type of the third value, so they share run_file_statement.
// The writer keeps its statements between calls, while the look-ups fetch theirs from the
// connection each time.
constexpr const char* kResetSql =
    "UPDATE media SET star = 0, rating = 0, rotate = 0, edit = NULL\n"
    "             WHERE folder_id = ?1 AND (star != 0 OR rating != 0 OR rotate != 0 OR edit IS NOT NULL)";
constexpr const char* kRotateSql = "UPDATE media SET rotate = ?3 WHERE folder_id = ?1 AND filename = ?2";
constexpr const char* kEditSql = "UPDATE media SET edit = ?3 WHERE folder_id = ?1 AND filename = ?2";
// The parameter ?3 appears twice but is bound once, so star and rating cannot disagree: a rating
// of 3 writes star 1 and rating 3, a rating of 0 writes 0 to both.
constexpr const char* kRatingSql =
    "UPDATE media SET " TORVEL_STAR_OF_RATING_SQL("?3") ", rating = ?3 WHERE folder_id = ?1 AND filename = ?2";
// Tags carry only a media id, so the folder is reached through its media rows. The tags of other
// folders stay.
constexpr const char* kDeleteTagsSql =
    "DELETE FROM tag WHERE media_id IN (SELECT id FROM media WHERE folder_id = ?1)";
// The SELECT turns folder and name into the media id. Without such a row it yields nothing and no
// tag is inserted. OR IGNORE skips a row that would break a uniqueness constraint, where a plain
// INSERT would fail.
constexpr const char* kInsertTagSql =
    "INSERT OR IGNORE INTO tag (media_id, name)\n"
    "             SELECT id, ?3 FROM media WHERE folder_id = ?1 AND filename = ?2";

// Resets the statement, binds folder and name, lets `bind3` bind the value as integer or text,
// then runs it. The reset must come first, since the statement may still be in use from the
// previous file. All three parameters are bound on each call, so no value carries over from that
// file. A failed bind returns before anything is written.
template <class Bind3>
Status<DbError> run_file_statement(Statement& stmt, std::int64_t folder_id, const std::string& filename,
                                   Bind3 bind3) {
  stmt.reset();
  if (auto bound = stmt.bind_int64(1, folder_id); !bound) return bound;
  if (auto bound = stmt.bind_text(2, filename); !bound) return bound;
  if (auto bound = bind3(stmt); !bound) return bound;
  return stmt.run();
}

}  // namespace

Result<SidecarImportWriter, DbError> SidecarImportWriter::prepare(Connection& conn) {
  auto reset = conn.prepare_cached(kResetSql);
  auto rotate = conn.prepare_cached(kRotateSql);
  auto edit = conn.prepare_cached(kEditSql);
  auto rating = conn.prepare_cached(kRatingSql);
  auto delete_tags = conn.prepare_cached(kDeleteTagsSql);
  auto insert_tag = conn.prepare_cached(kInsertTagSql);
  auto folder_time = FolderTimeRecorder::prepare(conn);
  // The list holds pointers so that the error can be moved out of the result itself; the elements
  // of a braced list are const. The order of the list decides which error is answered when several
  // statements failed, with the folder time checked last. Nothing is moved into the writer until
  // all of them are known to be good.
  for (auto* stmt : {&reset, &rotate, &edit, &rating, &delete_tags, &insert_tag}) {
    if (!*stmt) return Err(std::move(stmt->error()));
  }
  if (!folder_time) return Err(std::move(folder_time.error()));
  return SidecarImportWriter(std::move(*reset), std::move(*rotate), std::move(*edit), std::move(*rating),
                             std::move(*delete_tags), std::move(*insert_tag), std::move(*folder_time));
}

Status<DbError> SidecarImportWriter::clear_folder(std::int64_t folder_id) {
  // The WHERE of the reset passes over rows that are already clear, so a folder without
  // annotations has no media row rewritten. If the tag deletion fails, the reset has already run,
  // and undoing it is left to the caller's transaction.
  for (Statement* stmt : {&reset_, &delete_tags_}) {
    stmt->reset();
    if (auto bound = stmt->bind_int64(1, folder_id); !bound) return bound;
    if (auto ran = stmt->run(); !ran) return ran;
  }
  return {};
}

Status<DbError> SidecarImportWriter::set_rating(std::int64_t folder_id, const std::string& filename,
                                                std::int64_t rating) {
  return run_file_statement(rating_, folder_id, filename, [&](Statement& s) { return s.bind_int64(3, rating); });
}

Status<DbError> SidecarImportWriter::add_tag(std::int64_t folder_id, const std::string& filename,
                                             std::string_view tag) {
  return run_file_statement(insert_tag_, folder_id, filename, [&](Statement& s) { return s.bind_text(3, tag); });
}

Status<DbError> SidecarImportWriter::set_rotation(std::int64_t folder_id, const std::string& filename,
                                                  std::int64_t rotate) {
  return run_file_statement(rotate_, folder_id, filename, [&](Statement& s) { return s.bind_int64(3, rotate); });
}

Status<DbError> SidecarImportWriter::set_edit(std::int64_t folder_id, const std::string& filename,
                                              std::string_view edit) {
  return run_file_statement(edit_, folder_id, filename, [&](Statement& s) { return s.bind_text(3, edit); });
}

Status<DbError> SidecarImportWriter::record_folder_time(std::int64_t folder_id, std::optional<std::int64_t> time) {
  return folder_time_.record(folder_id, time);
}

Result<std::optional<MediaVersion>, DbError> query_media_version(Connection& conn, std::int64_t folder_id,
                                                                 const std::string& filename) {
  auto stmt = conn.prepare_cached("SELECT m.id,m.size," TORVEL_FILE_VERSION_SQL
                                  ",m.mtime FROM media m "
                                  "WHERE m.folder_id=?1 AND m.filename=?2");
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto bound = stmt->bind_int64(1, folder_id); !bound) return Err(std::move(bound.error()));
  if (auto bound = stmt->bind_text(2, filename); !bound) return Err(std::move(bound.error()));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<MediaVersion>();
  MediaVersion version;
  auto id = stmt->column_int64(0);
  if (!id) return Err(std::move(id.error()));
  version.id = *id;
  auto size = stmt->column_int64(1);
  if (!size) return Err(std::move(size.error()));
  version.size = *size;
  // A seconds value too large for nanoseconds comes back as a REAL: no snapshot can match it.
  if (stmt->column_type(2) == SQLITE_INTEGER) version.mtime_ns = *stmt->column_int64(2);
  return std::optional<MediaVersion>(version);
}

Result<std::optional<std::int64_t>, DbError> query_media_id(Connection& conn, std::int64_t folder_id,
                                                            const std::string& filename) {
  auto stmt = conn.prepare_cached("SELECT id FROM media WHERE folder_id=?1 AND filename=?2");
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto bound = stmt->bind_int64(1, folder_id); !bound) return Err(std::move(bound.error()));
  if (auto bound = stmt->bind_text(2, filename); !bound) return Err(std::move(bound.error()));
  return read_next_int64(*stmt);
}

}  // namespace torvel
