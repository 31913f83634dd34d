// Removal of media rows and re-pointing of duplicates. Every re-pointing of a removal happens
// before any row is deleted, so no UPDATE ever names a row that is already gone.
#include "indexer/scan_store/media_removal.h"

#include <optional>
#include <set>
#include <utility>

#include "library/catalog/duplicate_candidates.h"
#include "library/catalog/folder_store.h"
#include "library/catalog/media_store.h"
#include "library/db/thumb_blobs.h"
#include "library/db/writer_lock.h"

namespace torvel {

Status<ScanError> delete_media_row(Connection& library, Connection& thumbs, std::span<const std::int64_t> ids,
                                   bool refresh_sort_keys, const ScanControl& control) {
  if (auto gate = wait_scan_gate(control); !gate) return gate;
  if (ids.empty()) return {};

  auto thumbs_gone = with_transaction(thumbs, TransactionMode::Deferred, [&]() -> Status<DbError> {
    auto batch = ThumbRowBatch::prepare(thumbs, false);
    if (!batch) return Err(std::move(batch.error()));
    for (std::int64_t id : ids) {
      Status<DbError> s = batch->delete_thumb(id);
      if (s) s = batch->delete_sprite(id);
      if (!s) return s;
    }
    return {};
  });
  if (!thumbs_gone) return Err(db_failure(thumbs_gone.error()));

  if (control.cancelled()) return Err(ScanError::cancelled());
  if (auto gate = wait_scan_gate(control); !gate) return gate;

  return with_library_write(library, TransactionMode::Immediate, [&]() -> Status<ScanError> {
    if (control.cancelled()) return Err(ScanError::cancelled());
    const std::set<std::int64_t> deleting(ids.begin(), ids.end());
    for (std::int64_t original : ids) {
      auto copies = copies_of(library, original);
      if (!copies) return Err(db_failure(copies.error()));
      std::optional<std::int64_t> heir;
      for (std::int64_t copy : *copies) {
        if (!deleting.contains(copy)) {
          heir = copy;
          break;
        }
      }
      if (!heir) continue;
      if (auto s = hand_copies_to_heir(library, *heir, original); !s) return Err(db_failure(s.error()));
    }
    if (auto s = delete_media_rows(library, ids); !s) return Err(db_failure(s.error()));
    if (refresh_sort_keys) {
      if (auto s = refresh_folder_sort_keys(library); !s) return Err(db_failure(s.error()));
    }
    if (control.cancelled()) return Err(ScanError::cancelled());
    return {};
  });
}

Status<DbError> repoint_duplicates_to_managed(Connection& library) {
  // Only an original in an unmanaged folder is re-pointed. Without such a folder (no root was
  // removed) there is nothing to find, and the search below would still read every media row,
  // at the end of every scan.
  auto unmanaged = any_unmanaged_folder(library);
  if (!unmanaged) return Err(std::move(unmanaged.error()));
  if (!*unmanaged) return {};
  // The whole list is read before anything changes.
  auto originals = unmanaged_originals_with_managed_copies(library);
  if (!originals) return Err(std::move(originals.error()));
  for (std::int64_t original : *originals) {
    auto heir = first_managed_copy(library, original);
    if (!heir) return Err(std::move(heir.error()));
    if (!*heir) continue;
    if (auto s = promote_copy_to_original(library, **heir, original); !s) return s;
  }
  return {};
}

}  // namespace torvel
