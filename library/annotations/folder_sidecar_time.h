// A folder's recorded sidecar time (folder.sidecar_mtime): the time its sidecar had when the
// catalogue last agreed with it, which the scan compares with the sidecar's present time. Read by
// the scan and the annotation commands, written by the annotation commands, the scan's sidecar
// import and the edit writers. None of these takes a lock: the writers run inside the caller's
// write transaction (with_library_write, under library_writer_lock). Errors are the database
// layer's.
#pragma once

#include <cstdint>
#include <optional>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// folder.sidecar_mtime of the folder (none when NULL); a missing row is a Sqlite SQLITE_NOTFOUND
// error "no folder row with id N". Through the connection's cache.
Result<std::optional<std::int64_t>, DbError> query_folder_sidecar_mtime(Connection& conn, std::int64_t folder_id);

// Records `time` (NULL when none) as the folder's sidecar time: the annotation commands' update,
// prepared afresh for each call (outside the cache).
Status<DbError> mark_folder_sidecar_time(Connection& conn, std::int64_t folder_id,
                                         std::optional<std::int64_t> time);

// The same update with the edit writers' statement, through the connection's cache. It is a text
// of its own, apart from mark_folder_sidecar_time's, so that the statements cached for the edit
// writers stay as they are.
Status<DbError> mark_edited_folder_sidecar_time(Connection& conn, std::int64_t folder_id,
                                                std::optional<std::int64_t> time);

// mark_folder_sidecar_time for a loop over many folders: the statement is prepared once, through
// the connection's cache, and run again for each folder. Must not outlive the connection.
class FolderTimeRecorder {
 public:
  static Result<FolderTimeRecorder, DbError> prepare(Connection& conn);
  Status<DbError> record(std::int64_t folder_id, std::optional<std::int64_t> time);

 private:
  explicit FolderTimeRecorder(Statement stmt) : stmt_(std::move(stmt)) {}
  Statement stmt_;
};

}  // namespace torvel
