// The worker's long-lived scan connections and their loan to one scan.
#include "indexer/scan_pipeline/scan_connections.h"

#include <utility>

#include "library/db/open.h"
#include "library/db/wal_checkpoint.h"

namespace torvel {

// Each handle is tested on its own, so a repeated call retries only the one that is still empty.
void open_held_connections(HeldConnections& held, const LibraryPaths& paths) {
  if (!held.library) {
    if (auto library = open_library_db(paths.library_db)) held.library = std::move(*library);
  }
  if (!held.thumbs) {
    if (auto thumbs = open_thumbs_db(paths.thumbs_db)) held.thumbs = std::move(*thumbs);
  }
}

ConnectionLoan::ConnectionLoan(HeldConnections* held, Connection& library, Connection& thumbs)
    : library_(library), thumbs_(thumbs) {
  // Returning before held_ is set leaves it null, so the destructor moves nothing and the slots
  // keep what the scan puts in them.
  if (held == nullptr || !held->library || !held->thumbs) return;
  held_ = held;
  library_ = std::move(held->library);
  thumbs_ = std::move(held->thumbs);
}

ConnectionLoan::~ConnectionLoan() {
  if (held_ == nullptr) return;
  // The rollback must precede the hand-back: the next scan would otherwise inherit the open
  // transaction. A slot that has become empty is skipped.
  for (Connection* conn : {&library_, &thumbs_}) {
    if (*conn && conn->in_transaction()) detail::rollback_transaction(*conn);
  }
  held_->library = std::move(library_);
  held_->thumbs = std::move(thumbs_);
}

namespace {

// The connection's checkpoint threshold, set to `pages`; the threshold it had, or none when either
// step failed.
std::optional<std::int64_t> swap_checkpoint_pages(Connection& conn, std::int64_t pages) {
  if (!conn) return std::nullopt;
  auto old = wal_autocheckpoint_pages(conn);
  // The read can succeed and still yield no threshold; without an old value to restore, the
  // setting is left alone.
  if (!old || !*old) return std::nullopt;
  if (!set_wal_autocheckpoint_pages(conn, pages)) return std::nullopt;
  return **old;
}

void restore_and_check_in(Connection& conn, const std::optional<std::int64_t>& pages) {
  // Without a saved threshold nothing was changed, so the closing checkpoint is skipped too.
  if (!conn || !pages) return;
  (void)set_wal_autocheckpoint_pages(conn, *pages);
  (void)checkpoint_wal_passive(conn);
}

}  // namespace

// A connection at 1000 pages is saved as 1000 and set to 10000. SQLite keeps this setting per
// connection, so it travels with the connection into a loan.
CheckpointDeferral::CheckpointDeferral(HeldConnections& held)
    : held_(held),
      library_pages_(swap_checkpoint_pages(held.library, kDeferredCheckpointPages)),
      thumbs_pages_(swap_checkpoint_pages(held.thumbs, kDeferredCheckpointPages)) {}

// Reaches the connections through held_, whose members a running loan has moved out.
CheckpointDeferral::~CheckpointDeferral() {
  restore_and_check_in(held_.library, library_pages_);
  restore_and_check_in(held_.thumbs, thumbs_pages_);
}

}  // namespace torvel
