// The worker's long-lived scan connections and their loan to one scan.
#include "indexer/scan_pipeline/scan_connections.h"

#include <utility>

#include "library/db/open.h"

namespace torvel {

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
  if (held == nullptr || !held->library || !held->thumbs) return;
  held_ = held;
  library_ = std::move(held->library);
  thumbs_ = std::move(held->thumbs);
}

ConnectionLoan::~ConnectionLoan() {
  if (held_ == nullptr) return;
  for (Connection* conn : {&library_, &thumbs_}) {
    if (*conn && conn->in_transaction()) detail::rollback_transaction(*conn);
  }
  held_->library = std::move(library_);
  held_->thumbs = std::move(thumbs_);
}

}  // namespace torvel
