// The statements of the annotation commands.
#include "library/annotations/annotation_store.h"

#include "library/annotations/star_sql.h"
#include "library/db/bound_statement.h"

namespace torvel {
namespace {

// Runs `sql` (?1 the id; prepared once, outside the cache) for each of `ids`, keeping what `read`
// makes of its row; an id whose binding, step or row fails, or that has no row, is left out.
template <class T, class Read>
Result<std::vector<T>, DbError> rows_by_id(Connection& conn, const char* sql, std::span<const std::int64_t> ids,
                                           Read read) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return Err(std::move(stmt.error()));
  std::vector<T> found;
  for (const std::int64_t id : ids) {
    // A statement that has returned a row must be reset before SQLite accepts new bindings. Doing
    // it at the top of the loop also covers the rounds that end early with `continue`.
    stmt->reset();
    // A reset keeps the old bindings, so stepping after a failed bind could fetch the previous
    // id's row and report it under this id.
    if (!stmt->bind_int64(1, id)) continue;
    auto row = stmt->step();
    // The first test is a failed step, the second a step without a row; both only skip the id. For
    // ids 7, 9, 7 with no row for 9, the result is two items, both for 7.
    if (!row || !*row) continue;
    if (std::optional<T> item = read(*stmt, id)) found.push_back(std::move(*item));
  }
  return found;
}

}  // namespace

Result<std::vector<MediaInFolder>, DbError> look_up_media_folders(Connection& conn,
                                                                  std::span<const std::int64_t> ids) {
  // The inner join also leaves out an item whose folder row is missing. The query does not select
  // the id, so the lambda takes it from the loop; its column numbers follow the SELECT order.
  return rows_by_id<MediaInFolder>(
      conn,
      "SELECT m.folder_id, f.path, m.filename FROM media m JOIN folder f ON f.id = m.folder_id\n"
      "             WHERE m.id = ?1",
      ids, [](const Statement& row, std::int64_t id) -> std::optional<MediaInFolder> {
        auto folder_id = row.column_int64(0);
        auto path = row.column_text(1);
        auto name = row.column_text(2);
        if (!folder_id || !path || !name) return std::nullopt;
        return MediaInFolder{id, *folder_id, std::move(*path), std::move(*name)};
      });
}

Result<std::vector<MediaRotation>, DbError> read_media_rotations(Connection& conn,
                                                                 std::span<const std::int64_t> ids) {
  return rows_by_id<MediaRotation>(
      conn,
      "SELECT f.path, m.filename, m.rotate FROM media m JOIN folder f ON f.id = m.folder_id\n"
      "             WHERE m.id = ?1",
      ids, [](const Statement& row, std::int64_t id) -> std::optional<MediaRotation> {
        auto path = row.column_text(0);
        auto name = row.column_text(1);
        auto current = row.column_int64(2);
        if (!path || !name || !current) return std::nullopt;
        return MediaRotation{id, std::move(*path), std::move(*name), *current};
      });
}

// Unlike the list look-ups above, this one passes each failure on, so a caller can tell an empty
// result (no row) from a database error.
Result<std::optional<std::pair<std::string, std::string>>, DbError> read_media_location(Connection& conn,
                                                                                        std::int64_t media_id) {
  auto stmt =
      conn.prepare_cached("SELECT f.path,m.filename FROM media m JOIN folder f ON f.id=m.folder_id WHERE m.id=?1");
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto b = stmt->bind_int64(1, media_id); !b) return Err(std::move(b.error()));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<std::pair<std::string, std::string>>();
  auto folder = stmt->column_text(0);
  auto name = stmt->column_text(1);
  if (!folder) return Err(std::move(folder.error()));
  if (!name) return Err(std::move(name.error()));
  return std::optional<std::pair<std::string, std::string>>(std::pair(std::move(*folder), std::move(*name)));
}

// The macro's text is joined to the statement as a string literal, with ?2 as the star value, so
// one UPDATE sets star and rating together and they cannot drift apart. An id without a row
// changes nothing.
Status<DbError> set_media_star(Connection& conn, std::int64_t media_id, bool star) {
  return run_with_params(conn, "UPDATE media SET " TORVEL_RATING_OF_STAR_SQL("?2") " WHERE id = ?1",
                         {media_id, std::int64_t{star ? 1 : 0}}, Prepare::Uncached);
}

// The star is worked out from ?2 and not from the rating column, because expressions in an UPDATE
// see the row's old values.
Status<DbError> set_media_rating(Connection& conn, std::int64_t media_id, std::int64_t rating) {
  return run_with_params(conn, "UPDATE media SET " TORVEL_STAR_OF_RATING_SQL("?2") ", rating = ?2 WHERE id = ?1",
                         {media_id, rating}, Prepare::Uncached);
}

// OR IGNORE turns a clash with a uniqueness constraint into no insert, which is what makes adding
// the same tag twice harmless.
Status<DbError> add_media_tag(Connection& conn, std::int64_t media_id, const std::string& tag) {
  return run_with_params(conn, "INSERT OR IGNORE INTO tag (media_id, name) VALUES (?1, ?2)", {media_id, tag},
                         Prepare::Uncached);
}

Status<DbError> remove_media_tag(Connection& conn, std::int64_t media_id, const std::string& tag) {
  return run_with_params(conn, "DELETE FROM tag WHERE media_id = ?1 AND name = ?2", {media_id, tag},
                         Prepare::Uncached);
}

// The angle is stored as given, without wrapping: 450 stays 450 and -90 stays -90. Any normalising
// has to be done before the call.
Status<DbError> set_media_rotation(Connection& conn, std::int64_t media_id, std::int64_t angle) {
  return run_with_params(conn, "UPDATE media SET rotate = ?2 WHERE id = ?1", {media_id, angle}, Prepare::Uncached);
}

}  // namespace torvel
