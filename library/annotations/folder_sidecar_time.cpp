// The statements of folder.sidecar_mtime.
#include "library/annotations/folder_sidecar_time.h"

#include <string>
#include <utility>

#include "library/db/bound_statement.h"

namespace torvel {
namespace {

// Stores and fetches a single column of a folder row, handing back the first database error it
// meets. An update whose id matches no folder changes nothing, which SQL does not count as an
// error, while the read reports a missing folder as one. FolderTimeRecorder runs this first text
// repeatedly on one kept statement.
constexpr const char* kFolderTimeSql = "UPDATE folder SET sidecar_mtime = ?2 WHERE id = ?1";
constexpr const char* kEditedFolderTimeSql = "UPDATE folder SET sidecar_mtime=?2 WHERE id=?1";

}  // namespace

Result<std::optional<std::int64_t>, DbError> query_folder_sidecar_mtime(Connection& conn, std::int64_t folder_id) {
  auto stmt = conn.prepare_cached("SELECT sidecar_mtime FROM folder WHERE id = ?1");
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto bound = stmt->bind_int64(1, folder_id); !bound) return Err(std::move(bound.error()));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  // No row means the folder itself is missing. A folder whose column is NULL goes on to the return
  // below and gives an empty optional, so callers can tell the two apart.
  if (!*row) return Err(DbError::sqlite(SQLITE_NOTFOUND, "no folder row with id " + std::to_string(folder_id)));
  return stmt->column_optional_int64(0);
}

Status<DbError> mark_folder_sidecar_time(Connection& conn, std::int64_t folder_id,
                                         std::optional<std::int64_t> time) {
  return run_with_params(conn, kFolderTimeSql, {folder_id, time}, Prepare::Uncached);
}

Status<DbError> mark_edited_folder_sidecar_time(Connection& conn, std::int64_t folder_id,
                                                std::optional<std::int64_t> time) {
  return run_with_params(conn, kEditedFolderTimeSql, {folder_id, time});
}

Result<FolderTimeRecorder, DbError> FolderTimeRecorder::prepare(Connection& conn) {
  auto stmt = conn.prepare_cached(kFolderTimeSql);
  if (!stmt) return Err(std::move(stmt.error()));
  return FolderTimeRecorder(std::move(*stmt));
}

Status<DbError> FolderTimeRecorder::record(std::int64_t folder_id, std::optional<std::int64_t> time) {
  // SQLite refuses new bindings on a statement that has been stepped and not reset. Both
  // parameters are bound again on each call, because a reset keeps the old values.
  stmt_.reset();
  if (auto bound = stmt_.bind_int64(1, folder_id); !bound) return bound;
  if (auto bound = stmt_.bind_optional_int64(2, time); !bound) return bound;
  return stmt_.run();
}

}  // namespace torvel
