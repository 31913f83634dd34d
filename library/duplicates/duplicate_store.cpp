/*
 * Reads media rows joined to their folders and turns them into the review's row types. The listing
 * and the single-row lookup share one column decoder, so a malformed row fails both with the same
 * error. The reads follow one path: prepare, step, then test each column's result before its value
 * is moved out, returning the first failure. In the row lookups a missing row is a successful
 * empty result, distinct from an error. The snapshot pair at the end brackets several such reads
 * on one connection.
 */
#include "library/duplicates/duplicate_store.h"

#include <sqlite3.h>

#include <climits>
#include <utility>

#include "library/db/bound_statement.h"

namespace torvel {
namespace {

// Columns 0 to 3 are m.id, m.filename, f.path, m.kind; `flag_column` is the annotation flag.
Result<DuplicateRow, DbError> duplicate_row(const Statement& row, int flag_column) {
  auto id = row.column_int64(0);
  if (!id) return Err(std::move(id.error()));
  auto filename = row.column_text(1);
  if (!filename) return Err(std::move(filename.error()));
  auto folder = row.column_text(2);
  if (!folder) return Err(std::move(folder.error()));
  auto kind = row.column_int64(3);
  if (!kind) return Err(std::move(kind.error()));
  auto flag = row.column_int64(flag_column);
  if (!flag) return Err(std::move(flag.error()));
  // SQLite integers are 64-bit, so the range is checked before the cast below: 2147483647 passes,
  // while 4294967296 (2^32) would narrow to 0 and pass for an ordinary kind.
  if (*kind < INT32_MIN || *kind > INT32_MAX) {
    return Err(DbError::sqlite(SQLITE_MISMATCH, "out of range integral type conversion attempted"));
  }
  DuplicateRow out;
  out.id = *id;
  out.filename = std::move(*filename);
  out.folder = std::move(*folder);
  out.kind = static_cast<std::int32_t>(*kind);
  out.has_annotations = *flag != 0;
  return out;
}

}  // namespace

Result<DuplicateListing, DbError> DuplicateListing::open(Connection& library) {
  auto stmt =
      library.prepare("SELECT m.id, m.filename, f.path, m.kind, " TORVEL_DUPLICATE_ANNOTATION_SQL
                      " FROM media m JOIN folder f ON f.id = m.folder_id WHERE f.managed = 1 ORDER BY m.id");
  if (!stmt) return Err(std::move(stmt.error()));
  // Nothing has been stepped yet; the listing takes over the statement, and the first call to
  // next() reads the first row.
  return DuplicateListing(std::move(*stmt));
}

Result<std::optional<DuplicateRow>, DbError> DuplicateListing::next() {
  auto row = stmt_.step();
  if (!row) return Err(std::move(row.error()));
  // The end of the rows is a success holding an empty optional, so a caller tests the result first
  // and the optional second.
  if (!*row) return std::optional<DuplicateRow>();
  auto listed = duplicate_row(stmt_, 4);
  if (!listed) return Err(std::move(listed.error()));
  return std::optional<DuplicateRow>(std::move(*listed));
}

std::optional<std::int64_t> managed_media_count_hint(Connection& library) {
  auto count =
      library.prepare("SELECT count(*) FROM media m JOIN folder f ON f.id = m.folder_id WHERE f.managed = 1");
  if (!count) return std::nullopt;
  auto row = count->step();
  // A count without GROUP BY yields a row even when nothing matches, so an empty library gives 0
  // and not none.
  if (!row || !*row) return std::nullopt;
  auto n = count->column_int64(0);
  if (!n) return std::nullopt;
  return *n;
}

Result<std::optional<DuplicateRow>, DbError> load_current_duplicate_row(Connection& library, std::int64_t id) {
  auto stmt =
      prepare_with_params(library,
                          "SELECT m.id, m.filename, f.path, m.kind, m.size, " TORVEL_DUPLICATE_ANNOTATION_SQL
                          " FROM media m JOIN folder f ON f.id = m.folder_id WHERE m.id = ?1 AND f.managed = 1",
                          {id});
  if (!stmt) return Err(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<DuplicateRow>();
  // m.size takes column 4 in this statement, which moves the flag to 5; the listing has it at 4. A
  // change to either select list needs its index changed too.
  auto listed = duplicate_row(*stmt, 5);
  if (!listed) return Err(std::move(listed.error()));
  // This check runs after the decoder, so a row with both a bad kind and a bad size reports the
  // kind.
  if (auto size = stmt->column_int64(4); !size) return Err(std::move(size.error()));
  return std::optional<DuplicateRow>(std::move(*listed));
}

// Selects the managed flag instead of filtering on it, so a caller can tell a photo in an
// unmanaged folder from an id that has no row.
Result<std::optional<RemovalRow>, DbError> load_removal_row(Connection& library, std::int64_t id) {
  auto stmt = prepare_with_params(
      library,
      "SELECT m.id, m.filename, f.path, f.managed FROM media m JOIN folder f ON f.id = m.folder_id"
      " WHERE m.id = ?1",
      {id});
  if (!stmt) return Err(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<RemovalRow>();
  auto filename = stmt->column_text(1);
  if (!filename) return Err(std::move(filename.error()));
  auto folder = stmt->column_text(2);
  if (!folder) return Err(std::move(folder.error()));
  auto managed = stmt->column_int64(3);
  if (!managed) return Err(std::move(managed.error()));
  return std::optional<RemovalRow>(RemovalRow{std::move(*filename), std::move(*folder), *managed});
}

Result<bool, DbError> has_accepted_auto_tag_of_version(Connection& library, std::int64_t media_id,
                                                       std::int64_t size, std::int64_t mtime_ns) {
  // Size and time are compared with the scan's row, not the tag's: after a scan at size 10, a
  // question about size 11 gets false even though the accepted tag is still there.
  auto stmt =
      prepare_with_params(library,
                          "SELECT EXISTS(SELECT 1 FROM auto_tag a JOIN auto_tag_scan s ON s.media_id = a.media_id"
                          " WHERE a.media_id = ?1 AND a.status = 'accepted' AND s.state = 'complete'"
                          " AND s.size = ?2 AND s.mtime_ns = ?3)",
                          {media_id, size, mtime_ns});
  if (!stmt) return Err(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return false;
  auto value = stmt->column_int64(0);
  if (!value) return Err(std::move(value.error()));
  return *value != 0;
}

// SQLite refuses a BEGIN inside an open transaction, so a second call before the matching end
// returns an error.
Status<DbError> begin_read_snapshot(Connection& library) { return library.execute_batch("BEGIN"); }

Status<DbError> end_read_snapshot(Connection& library) { return detail::commit_transaction(library); }

}  // namespace torvel
