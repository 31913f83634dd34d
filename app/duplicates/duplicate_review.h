// The one duplicate review record of the application and the operations on it: starting a review
// run, its progress and its end, cancelling it, reading its status and groups. Nothing of it is
// stored: a restart begins at "idle". The record is shared by handle with the commands, the
// running review (a detached job of the blocking pool) and the duplicate action.
//
// Two locks, always taken in this order: `review` (status, groups, busy) and `cancel_slot` (the
// cancel flag of the current run). Both are poisoned by a holder that fails; the status then reads
// as the "error" state with the text of "duplicates.lock_failed". `busy`, tested and set under
// `review`, lets at most one review run or duplicate action be in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "indexer/duplicates/duplicate_error.h"
#include "indexer/duplicates/duplicate_finder.h"
#include "indexer/duplicates/duplicate_records.h"
#include "library/core/mutex.h"
#include "library/core/result.h"
#include "library/db/library_paths.h"

namespace torvel {

struct DuplicateReviewStatus {
  std::string state = "idle";  // "idle", "running", "done" or "error"
  std::uint64_t checked = 0;
  std::uint64_t total = 0;
  std::uint64_t groups = 0;
  std::uint64_t skipped = 0;
  std::optional<std::string> error;
  bool operator==(const DuplicateReviewStatus&) const = default;
};

struct DuplicateReviewRecord {
  DuplicateReviewStatus status;
  std::vector<DuplicateGroup> groups;  // empty unless "done"
  bool busy = false;                   // true while a run or an action is in progress
};

struct DuplicateCancelSlot {
  std::shared_ptr<std::atomic<bool>> flag;  // the current run's; only ever set from false to true
};

struct DuplicateReviewState {
  Mutex<DuplicateReviewRecord> review;
  Mutex<DuplicateCancelSlot> cancel_slot;
};

// {"state":..,"checked":..,"total":..,"groups":..,"skipped":..,"error":null|".."}
std::string serialize_duplicate_status(const DuplicateReviewStatus& status);
// [{"keep_id":..,"items":[{"id","filename","folder","path","kind","size","has_annotations"}]}]
std::string serialize_duplicate_groups(const std::vector<DuplicateGroup>& groups);

// A copy of the status; on a poisoned lock the "error" status with zero counters and the text of
// "duplicates.lock_failed". Never fails.
DuplicateReviewStatus snapshot_duplicate_review(DuplicateReviewState& state);

// Writes the four counters; nothing on a poisoned lock.
void publish_duplicate_progress(DuplicateReviewState& state, const DuplicateProgress& progress);

// Ends a run with the finder's outcome: the groups ("done"), Cancelled ("idle", counters kept) or
// any other error ("error" with the text of "duplicates.review_failed"); clears busy and empties
// the cancel slot. Nothing on a poisoned review lock.
void complete_duplicate_review(DuplicateReviewState& state, Result<DuplicateFindResult, DuplicateError> outcome);

// The job of a run: find_duplicates on paths.library_db with the run's flag, publishing into
// `state`, then complete_duplicate_review.
void run_duplicate_review(const LibraryPaths& paths, std::shared_ptr<std::atomic<bool>> cancel,
                          std::shared_ptr<DuplicateReviewState> state);

// Starts `job` detached on the blocking pool; false when it cannot be started.
using DuplicateJobLauncher = std::function<bool(std::function<void()> job)>;

// Unless busy: resets the record to "running" with a fresh cancel flag and launches
// run_duplicate_review; answers the status. Errors (localised): "duplicates.lock_failed",
// "duplicates.busy". A job that cannot be launched ends the run as failed at once.
Result<DuplicateReviewStatus> start_duplicate_review(const std::shared_ptr<DuplicateReviewState>& state,
                                                     const LibraryPaths& paths,
                                                     const DuplicateJobLauncher& launch);

// Sets the current run's flag, if any. Takes only the cancel slot lock. Error:
// "duplicates.lock_failed".
Status<> cancel_duplicate_review(DuplicateReviewState& state);

// The groups of a finished review. Errors: "duplicates.lock_failed", "duplicates.not_ready".
Result<std::vector<DuplicateGroup>> duplicate_review_groups(DuplicateReviewState& state);

// The text of a message key in the process-wide locale.
std::string duplicate_message(std::string_view key);

}  // namespace torvel
