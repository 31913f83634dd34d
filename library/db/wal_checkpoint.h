// The write-ahead log's checkpoints of one connection: its automatic checkpoint threshold, read
// and set, and a passive checkpoint run at once. The library worker's held scan connections
// (indexer/scan_pipeline/scan_connections.h) put their checkpoints off with these over a run of
// rescans. None takes a lock or needs a transaction; each runs on the caller's open connection.
// Errors: the engine's DbError.
#pragma once

#include <cstdint>
#include <optional>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// The connection's automatic checkpoint threshold in pages (0 or less: none); nullopt when the
// engine gives no row for it. Prepared afresh.
Result<std::optional<std::int64_t>, DbError> wal_autocheckpoint_pages(Connection& conn);

// Sets the connection's automatic checkpoint threshold to `pages`.
Status<DbError> set_wal_autocheckpoint_pages(Connection& conn, std::int64_t pages);

// Checks the log into the database as far as it can without waiting for a reader or another
// checkpointer (PASSIVE).
Status<DbError> checkpoint_wal_passive(Connection& conn);

}  // namespace torvel
