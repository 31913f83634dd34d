// The scan's media rows. The upsert finds a copy's original by its folder path and file name
// inside the statement, so that a batch needs no read of its own per copy.
#include "library/catalog/media_store.h"

#include "library/db/bound_statement.h"
#include "library/db/try_db.h"

namespace torvel {
namespace {

// The parameter numbers are the contract with bind_row, so a new column needs both changed
// together. The subselect for duplicate_of sees only rows already in the table, so an original has
// to be written before its copies; with no match it yields NULL. On a conflict the link is
// recomputed too, so a file written again without an original loses its old link. In the CASE,
// media.color is the value stored before the update. Columns missing from the SET list keep their
// values, and RETURNING gives the id for an insert and an update alike.
constexpr const char* kUpsertSql =
    "INSERT INTO media (folder_id, filename, kind, size, mtime, mtime_ns, duplicate_of, width, "
    "height, taken_at, tz_offset_min, lat, lon, color, duration_ms, camera) VALUES (?1, ?2, ?3, ?4, "
    "?5, ?6, (SELECT m.id FROM media m JOIN folder f ON f.id=m.folder_id WHERE f.path=?7 AND "
    "m.filename=?8), ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17) ON CONFLICT (folder_id, filename) "
    "DO UPDATE SET kind = excluded.kind, size = excluded.size, mtime = excluded.mtime, mtime_ns = "
    "excluded.mtime_ns, duplicate_of = excluded.duplicate_of, width = excluded.width, height = "
    "excluded.height, taken_at = excluded.taken_at, tz_offset_min = excluded.tz_offset_min, lat = "
    "excluded.lat, lon = excluded.lon, color = CASE WHEN ?18 THEN media.color ELSE excluded.color "
    "END, duration_ms = excluded.duration_ms, camera = excluded.camera RETURNING id";

// Tests presence, not value: a latitude of 0.0 is stored as 0, and only an absent one becomes
// NULL.
Status<DbError> bind_optional_double(Statement& statement, int index, std::optional<double> value) {
  return value ? statement.bind_double(index, *value) : statement.bind_null(index);
}

// Binds all eighteen parameters for each row, absent values included, because the statement is
// reused and a skipped one could keep what the previous file bound.
Status<DbError> bind_row(Statement& upsert, const MediaRowValues& row) {
  TRY_DB(DbError, upsert.bind_int64(1, row.folder_id));
  TRY_DB(DbError, upsert.bind_text(2, row.filename));
  TRY_DB(DbError, upsert.bind_int64(3, row.kind));
  TRY_DB(DbError, upsert.bind_int64(4, row.size));
  TRY_DB(DbError, upsert.bind_int64(5, row.mtime));
  TRY_DB(DbError, upsert.bind_optional_int64(6, row.mtime_ns));
  TRY_DB(DbError, upsert.bind_text(7, row.original_folder));
  TRY_DB(DbError, upsert.bind_text(8, row.original_name));
  TRY_DB(DbError, upsert.bind_int64(9, row.width));
  TRY_DB(DbError, upsert.bind_int64(10, row.height));
  TRY_DB(DbError, upsert.bind_int64(11, row.taken_at));
  TRY_DB(DbError, upsert.bind_optional_int64(12, row.tz_offset_min));
  TRY_DB(DbError, bind_optional_double(upsert, 13, row.lat));
  TRY_DB(DbError, bind_optional_double(upsert, 14, row.lon));
  TRY_DB(DbError, upsert.bind_optional_int64(15, row.color));
  TRY_DB(DbError, upsert.bind_optional_int64(16, row.duration_ms));
  TRY_DB(DbError, row.camera ? upsert.bind_text(17, *row.camera) : upsert.bind_null(17));
  // This is a switch for the update branch, not a column: 1 keeps the stored colour. A newly
  // inserted row takes parameter 15 whatever the flag says.
  TRY_DB(DbError, upsert.bind_int64(18, row.keep_color ? 1 : 0));
  return {};
}

}  // namespace

Result<MediaRowUpsert, DbError> MediaRowUpsert::prepare(Connection& conn) {
  auto statement = conn.prepare_cached(kUpsertSql);
  if (!statement) return Err(std::move(statement.error()));
  return MediaRowUpsert(std::move(*statement));
}

Result<std::optional<std::int64_t>, DbError> MediaRowUpsert::write(const MediaRowValues& row) {
  if (auto bound = bind_row(statement_, row); !bound) return Err(std::move(bound.error()));
  auto stepped = statement_.step();
  if (!stepped) return Err(std::move(stepped.error()));
  if (!*stepped) return std::optional<std::int64_t>();
  auto id = statement_.column_int64(0);
  if (!id) return Err(std::move(id.error()));
  // The id is copied out first, because a reset discards the current row. The reset then readies
  // the statement for the next file's values.
  statement_.reset();
  return std::optional<std::int64_t>(*id);
}

Result<std::optional<std::int64_t>, DbError> media_row_id(Connection& conn, std::int64_t folder_id,
                                                          std::string_view filename) {
  auto query = conn.prepare_cached("SELECT id FROM media WHERE folder_id = ?1 AND filename = ?2");
  if (!query) return Err(std::move(query.error()));
  if (auto b = query->bind_int64(1, folder_id); !b) return Err(std::move(b.error()));
  if (auto b = query->bind_text(2, filename); !b) return Err(std::move(b.error()));
  return read_next_int64(*query);
}

// An id without a row deletes nothing and is no error. A failure stops the loop with the earlier
// deletions already made in the caller's transaction.
Status<DbError> delete_media_rows(Connection& conn, std::span<const std::int64_t> ids) {
  auto remove = conn.prepare_cached("DELETE FROM media WHERE id = ?1");
  if (!remove) return Err(std::move(remove.error()));
  for (std::int64_t id : ids) {
    // A statement that has run must be reset before it takes new values.
    remove->reset();
    if (auto s = remove->bind_int64(1, id); !s) return s;
    if (auto s = remove->run(); !s) return s;
  }
  return {};
}

// The values go in SQL order, the original first, which is the reverse of the function's
// arguments.
Status<DbError> set_duplicate_of(Connection& conn, std::int64_t id, std::int64_t original_id) {
  return run_with_params(conn, "UPDATE media SET duplicate_of=?1 WHERE id=?2", {original_id, id});
}

// The heir is itself one of the copies, so the first update makes it point at itself and the
// second clears that. With original 5, copies 7 and 9 and heir 7, the links become 7 to 7 and 9 to
// 7, then 7 to NULL.
Status<DbError> hand_copies_to_heir(Connection& conn, std::int64_t heir, std::int64_t original_id) {
  if (auto s =
          run_with_params(conn, "UPDATE media SET duplicate_of = ?1 WHERE duplicate_of = ?2", {heir, original_id});
      !s) {
    return s;
  }
  return run_with_params(conn, "UPDATE media SET duplicate_of = NULL WHERE id = ?1", {heir});
}

// With original 5, copies 7 and 9 and heir 7, the first update points 7 and 9 at 7, the second
// points 5 at 7, and the last sets 7 to NULL. Row 5 needs its own step because its link is not 5,
// so the first update passes it by.
Status<DbError> promote_copy_to_original(Connection& conn, std::int64_t heir, std::int64_t original_id) {
  if (auto s =
          run_with_params(conn, "UPDATE media SET duplicate_of=?1 WHERE duplicate_of=?2", {heir, original_id});
      !s) {
    return s;
  }
  if (auto s = set_duplicate_of(conn, original_id, heir); !s) return s;
  return run_with_params(conn, "UPDATE media SET duplicate_of=NULL WHERE id=?1", {heir});
}

}  // namespace torvel
