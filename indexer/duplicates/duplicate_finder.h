// The duplicate finder: lists every media file of the managed folders, rules out files whose size
// no other file has, fingerprints the rest, puts files of equal size and fingerprint into buckets
// and admits a file to a bucket only after a full byte comparison with the bucket's first member.
// It reads only: one read-only connection, no lock of the library, no event.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <vector>

#include "indexer/duplicates/duplicate_error.h"
#include "indexer/duplicates/duplicate_records.h"
#include "library/core/result.h"

namespace torvel {

// Receives the four counters at the finder's fixed points; called on the finder's thread.
using DuplicateProgressSink = std::function<void(const DuplicateProgress&)>;

struct DuplicateFindResult {
  std::vector<DuplicateGroup> groups;  // ascending keep_id; in each, annotated first, then by id
  DuplicateProgress progress;          // the final counters; checked == total
};

// The review's search over `library_db`. `cancel` is read before each listed row, before each
// candidate and inside each byte comparison (a fingerprint read is short and not interrupted).
// Errors: Cancelled (duplicate_cancelled_error), Database (the open, the listing, a column of an
// unexpected type, a kind beyond 32 bits, the accepted-tag query). A file that cannot be used
// (unsafe name, not a regular file, a link, unreadable, changed while read or compared) is counted
// in `skipped`; files of a unique size are never opened.
Result<DuplicateFindResult, DuplicateError> find_duplicates(const std::filesystem::path& library_db,
                                                            const std::atomic<bool>& cancel,
                                                            const DuplicateProgressSink& progress);

}  // namespace torvel
