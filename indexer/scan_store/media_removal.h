// Removal of media rows and re-pointing of duplicate links. `media.duplicate_of` is NULL for an
// original and the id of the original otherwise; these two operations keep every link pointing at
// a row that exists and, where one can, at a row in a managed folder.
#pragma once

#include <cstdint>
#include <span>

#include "indexer/scan_store/scan_control.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// Removes the `media` rows of `ids` with their thumb and sprite rows. Before any row goes, the
// duplicates of each deleted original are handed to the first remaining copy (managed folders
// first, then the lowest id; a copy that is itself being deleted is never chosen), which becomes
// the original. With `refresh_sort_keys`, refresh_folder_sort_keys runs inside the same
// transaction (the duplicate review asks for it; the scan refreshes at its end).
//
// Order: wait_scan_gate; an empty list returns at once; the thumbs.db rows in one transaction,
// committed without library_writer_lock; cancel check; wait_scan_gate; then library.db under
// library_writer_lock in one deferred transaction (all re-pointing before any deletion). So a
// cancellation or error after the thumbs.db commit can leave media rows without thumbnails; the
// library.db part is all or nothing.
//
// Errors: ScanError::cancelled(), "library database writer lock is poisoned", or a database
// error's text. The caller must not hold library_writer_lock.
Status<ScanError> delete_media_row(Connection& library, Connection& thumbs, std::span<const std::int64_t> ids,
                                   bool refresh_sort_keys, const ScanControl& control);

// When an original lies in an unmanaged folder and has copies in managed folders, the copy with
// the lowest id becomes the original, and the others, the old original included, point at it.
// Opens no transaction and takes no lock: the caller runs it inside its own transaction under
// library_writer_lock. The first database error is returned at once.
Status<DbError> repoint_duplicates_to_managed(Connection& library);

}  // namespace torvel
