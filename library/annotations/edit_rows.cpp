// The statements of the edit writers.
#include "library/annotations/edit_rows.h"

#include <string_view>
#include <utility>

#include "library/db/bound_statement.h"

namespace torvel {
namespace {

// The statement of `sql` with `params` bound, stepped once: none when it gives no row.
Result<std::optional<Statement>, DbError> first_row(Connection& conn, std::string_view sql,
                                                    std::initializer_list<SqlValue> params) {
  auto stmt = prepare_with_params(conn, sql, params);
  if (!stmt) return Err(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<Statement>();
  // The statement is handed over still standing on its row, so callers read the columns straight
  // away. They must not step it again, and must keep it alive while they read.
  return std::optional<Statement>(std::move(*stmt));
}

// Shared by the two history reads below; `sql` must give the comparison of cur with the edit as
// column 0 and the past list as column 1. No row gives none, and a row that is not current gives a
// default HistoryPast.
Result<std::optional<HistoryPast>, DbError> history_past(Connection& conn, std::string_view sql,
                                                         std::initializer_list<SqlValue> params) {
  auto row = first_row(conn, sql, params);
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<HistoryPast>();
  Statement& stmt = **row;
  auto current = stmt.column_int64(0);
  if (!current) return Err(std::move(current.error()));
  // Returning here leaves the past column unread, so a past list that cannot be read is no error
  // when it belongs to another edit.
  if (*current == 0) return std::optional<HistoryPast>(HistoryPast{});
  auto past = stmt.column_optional_text(1);
  if (!past) return Err(std::move(past.error()));
  return std::optional<HistoryPast>(HistoryPast{true, std::move(*past)});
}

}  // namespace

Result<std::optional<EditedMedia>, DbError> read_edited_media(Connection& conn, std::int64_t media_id) {
  auto row = first_row(conn,
                       "SELECT m.folder_id, f.path, m.filename, m.edit\n"
                       "FROM media m JOIN folder f ON f.id=m.folder_id WHERE m.id=?1",
                       {media_id});
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<EditedMedia>();
  Statement& stmt = **row;
  auto folder_id = stmt.column_int64(0);
  auto folder = stmt.column_text(1);
  auto filename = stmt.column_text(2);
  auto edit_text = stmt.column_optional_text(3);
  if (!folder_id) return Err(std::move(folder_id.error()));
  if (!folder) return Err(std::move(folder.error()));
  if (!filename) return Err(std::move(filename.error()));
  if (!edit_text) return Err(std::move(edit_text.error()));
  return std::optional<EditedMedia>(
      EditedMedia{*folder_id, std::move(*folder), std::move(*filename), std::move(*edit_text)});
}

// The outer optional stands for the row and the inner one for the column: a missing item gives an
// empty outer value, while an item without an edit gives a filled outer value holding an empty
// inner one.
Result<std::optional<std::optional<std::string>>, DbError> read_media_edit(Connection& conn,
                                                                           std::int64_t media_id) {
  auto row = first_row(conn, "SELECT edit FROM media WHERE id=?1", {media_id});
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<std::optional<std::string>>();
  auto edit_text = (*row)->column_optional_text(0);
  if (!edit_text) return Err(std::move(edit_text.error()));
  return std::optional<std::optional<std::string>>(std::move(*edit_text));
}

// This leaves edit_history alone. If edit and cur are both 'A' and the edit becomes 'B', the
// history reads as not current until store_edit_history writes 'B' as cur.
Status<DbError> set_media_edit(Connection& conn, std::int64_t media_id,
                               const std::optional<std::string>& edit_text) {
  return run_with_params(conn, "UPDATE media SET edit=?2 WHERE id=?1", {media_id, edit_text});
}

// IS compares NULLs as equal, so an unedited item whose cur is NULL counts as current; with = the
// result would be NULL. Both lists are read even when the row is not current, so a bad column
// fails the call either way.
Result<std::optional<StoredEditHistory>, DbError> read_edit_history(Connection& conn, std::int64_t media_id) {
  auto row = first_row(conn,
                       "SELECT h.cur IS m.edit, h.past, h.future FROM edit_history h\n"
                       "JOIN media m ON m.id = h.media_id WHERE h.media_id = ?1",
                       {media_id});
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<StoredEditHistory>();
  Statement& stmt = **row;
  auto current = stmt.column_int64(0);
  auto past = stmt.column_text(1);
  auto future = stmt.column_text(2);
  if (!current) return Err(std::move(current.error()));
  if (!past) return Err(std::move(past.error()));
  if (!future) return Err(std::move(future.error()));
  return std::optional<StoredEditHistory>(StoredEditHistory{*current != 0, std::move(*past), std::move(*future)});
}

// The old row is replaced whole, so both lists must be passed even if only one changed. `cur` has
// to match what media.edit holds, or the readers will treat the row as belonging to another edit.
Status<DbError> store_edit_history(Connection& conn, std::int64_t media_id, const std::optional<std::string>& cur,
                                   const std::string& past, const std::string& future) {
  return run_with_params(conn,
                         "INSERT OR REPLACE INTO edit_history(media_id,cur,past,future)\n"
                         "VALUES(?1,?2,?3,?4)",
                         {media_id, cur, past, future});
}

Status<DbError> delete_edit_history(Connection& conn, std::int64_t media_id) {
  return run_with_params(conn, "DELETE FROM edit_history WHERE media_id=?1", {media_id});
}

// All the conditions sit in the WHERE clause, so a missing item, another kind, an unmanaged folder
// and an absent edit all give the same empty answer.
Result<std::optional<ResettablePhoto>, DbError> read_resettable_photo(Connection& conn, std::int64_t media_id) {
  auto row = first_row(conn,
                       "SELECT m.folder_id, f.path, m.filename\n"
                       "FROM media m JOIN folder f ON f.id=m.folder_id\n"
                       "WHERE m.id=?1 AND m.kind=0 AND f.managed=1 AND m.edit IS NOT NULL",
                       {media_id});
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<ResettablePhoto>();
  Statement& stmt = **row;
  auto folder_id = stmt.column_int64(0);
  auto path = stmt.column_text(1);
  auto name = stmt.column_text(2);
  if (!folder_id) return Err(std::move(folder_id.error()));
  if (!path) return Err(std::move(path.error()));
  if (!name) return Err(std::move(name.error()));
  return std::optional<ResettablePhoto>(ResettablePhoto{*folder_id, std::move(*path), std::move(*name)});
}

// The conditions are selected as a column instead of filtering the row, so a caller can tell an
// item that is gone from one that no longer fits. A photo now in folder 5 but checked against
// folder 3 still gives its edit text, with `qualifies` false.
Result<std::optional<ResetCheck>, DbError> read_reset_check(Connection& conn, std::int64_t media_id,
                                                            std::int64_t folder_id) {
  auto row = first_row(conn,
                       "SELECT m.edit, (m.kind=0 AND f.managed=1 AND m.folder_id=?2)\n"
                       "FROM media m JOIN folder f ON f.id=m.folder_id WHERE m.id=?1",
                       {media_id, folder_id});
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<ResetCheck>();
  Statement& stmt = **row;
  auto edit_text = stmt.column_optional_text(0);
  auto qualifies = stmt.column_int64(1);
  if (!edit_text) return Err(std::move(edit_text.error()));
  if (!qualifies) return Err(std::move(qualifies.error()));
  return std::optional<ResetCheck>(ResetCheck{std::move(*edit_text), *qualifies != 0});
}

// The left join gives NULL for cur when there is no history row. With an edit 'A' the comparison
// is then 0 and the result is not current; with a NULL edit it is 1, and the result is current
// with no past list.
Result<std::optional<HistoryPast>, DbError> read_history_past(Connection& conn, std::int64_t media_id) {
  return history_past(conn,
                      "SELECT h.cur IS m.edit, h.past FROM media m\n"
                      "LEFT JOIN edit_history h ON h.media_id=m.id WHERE m.id=?1",
                      {media_id});
}

// Because = never matches NULL, an item whose edit was cleared gives none here. The edit of any
// row found is therefore not NULL, and a missing history row always reads as not current.
Result<std::optional<HistoryPast>, DbError> read_history_past_of_edit(Connection& conn, std::int64_t media_id,
                                                                      const std::string& edit_text) {
  return history_past(conn,
                      "SELECT h.cur IS m.edit, h.past FROM media m\n"
                      "LEFT JOIN edit_history h ON h.media_id=m.id WHERE m.id=?1 AND m.edit=?2",
                      {media_id, edit_text});
}

// The WHERE clause checks and clears in one statement, so an edit that changed since it was read
// is left untouched. A second call with the same text gives false, since the edit is NULL by then
// and = does not match it. The folder's managed flag is not tested here; read_reset_check covers
// that.
Result<bool, DbError> clear_photo_edit(Connection& conn, std::int64_t media_id, std::int64_t folder_id,
                                       const std::string& edit_text) {
  auto cleared =
      run_with_params(conn, "UPDATE media SET edit=NULL WHERE id=?1 AND kind=0 AND folder_id=?2 AND edit=?3",
                      {media_id, folder_id, edit_text});
  if (!cleared) return Err(std::move(cleared.error()));
  // changes() reports the connection's latest write, so no other write may come between the UPDATE
  // and this line.
  return conn.changes() == 1;
}

// The NULL cur matches the NULL that clear_photo_edit leaves in media.edit, so read_edit_history
// then reports this row as current. Storing it while the item still has an edit would make it read
// as not current.
Status<DbError> store_reset_edit_history(Connection& conn, std::int64_t media_id, const std::string& past) {
  return run_with_params(conn,
                         "INSERT OR REPLACE INTO edit_history(media_id,cur,past,future)\n"
                         "VALUES(?1,NULL,?2,'[]')",
                         {media_id, past});
}

}  // namespace torvel
