// The media row writer: stores one batch of scanned files in the catalogue. Each file becomes a new
// `media` row or updates the row of the same folder and file name (keeping its id and every user
// annotation), keeps or drops its link to a duplicate original, and gets its thumbnail rows in
// thumbs.db reset: to the quick thumbnail the metadata stage made (kQuickThumbRevision, so the
// thumbnail builder still makes a full one), or to nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "indexer/scan_model/scan_records.h"
#include "indexer/scan_store/scan_control.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/thumb_revision.h"

namespace torvel {

struct MediaWriteOutcome {
  // Files that had no row (is_new) and have no duplicate original, in batch order.
  std::vector<AddedFile> added;
  std::uint64_t quick_thumbs = 0;           // quick thumbnails stored
  std::vector<std::int64_t> new_media_ids;  // the id of every row written, in batch order
};

// Writes `results` (consumed in every case) on the scan's own two read-write connections, on the
// scan's calling thread. In order: wait_scan_gate; the re-check of duplicate links without any
// lock (a link is kept only when both the file and its original still match the stamps the
// duplicate stage took; otherwise duplicate_source and both stamps are cleared and
// content_unchanged is cleared); wait_scan_gate; a thumbs.db transaction that removes the
// thumbnails of the files that already had a row (is_new false) and whose content_unchanged is
// false (the sprite too, unless a quick thumbnail comes); then, under library_writer_lock, one
// deferred transaction with one cached upsert per file; after that commit and without the lock,
// one thumbs.db transaction with the remaining thumbnail actions of every file whose
// content_unchanged is false.
//
// Errors: ScanError::cancelled() (no media change), "library database writer lock is poisoned",
// or a database error's text. A failure of the first thumbs.db transaction leaves every media row
// as it was, so the next scan writes those files again; one of the last comes after the
// library.db commit and leaves rows without a thumbnail, never with their old one. The caller must
// not hold library_writer_lock.
Result<MediaWriteOutcome, ScanError> write_media_rows(Connection& library, Connection& thumbs,
                                                      std::vector<MetadataResult> results,
                                                      const ScanControl& control);

}  // namespace torvel
