// Checkpoint threshold and passive checkpoint of one connection.
#include "library/db/wal_checkpoint.h"

#include <string>

namespace torvel {

Result<std::optional<std::int64_t>, DbError> wal_autocheckpoint_pages(Connection& conn) {
  auto query = conn.prepare("PRAGMA wal_autocheckpoint");
  if (!query) return Err(std::move(query.error()));
  return read_next_int64(*query);
}

Status<DbError> set_wal_autocheckpoint_pages(Connection& conn, std::int64_t pages) {
  // A number, never an outside text: PRAGMA takes no bound parameter.
  return conn.execute_batch("PRAGMA wal_autocheckpoint = " + std::to_string(pages));
}

Status<DbError> checkpoint_wal_passive(Connection& conn) {
  return conn.execute_batch("PRAGMA wal_checkpoint(PASSIVE)");
}

}  // namespace torvel
