// The duplicate action: excluding surplus copies from the library or moving them to the trash,
// after the whole request has been checked and each copy re-proven against its keeper right
// before it is acted on. One bad item never stops the others; the reply says per item what
// happened and carries the review's groups without the handled items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/duplicates/duplicate_review.h"
#include "library/core/result.h"
#include "library/db/library_paths.h"
#include "platform/trash/trash.h"

namespace torvel {

enum class DuplicateAction : std::uint8_t { Exclude = 0, Trash = 1 };

struct DuplicateActionRequest {
  std::vector<std::int64_t> selected_ids;  // in the order sent
  std::vector<std::int64_t> keepers;       // the keep_id of every group shown
  DuplicateAction action = DuplicateAction::Exclude;
};

struct DuplicateFailure {
  std::int64_t id = 0;
  std::string message;  // the localised text of a message key
  bool already_trashed = false;
  bool operator==(const DuplicateFailure&) const = default;
};

struct DuplicateActionResult {
  std::vector<std::int64_t> completed;
  std::vector<DuplicateFailure> failed;
  std::vector<DuplicateGroup> groups;
};

// {"completed":[..],"failed":[{"id","message","alreadyTrashed"}],"groups":[..]}
std::string serialize_duplicate_action_result(const DuplicateActionResult& result);

// The executor, on a blocking-pool thread. Request-level failures (one localised text, nothing
// changed): "duplicates.select_items", "duplicates.lock_failed", "duplicates.busy" (not "done",
// or busy), the key of the selection check's error kind. `trash` moves a file to the trash.
Result<DuplicateActionResult> run_duplicate_action(DuplicateReviewState& state, const LibraryPaths& paths,
                                                   const DuplicateActionRequest& request, const TrashMover& trash);

// Ends an action: clears busy, drops the completed items and the groups left with fewer than two,
// sets the groups count; returns the remaining groups (none, busy kept, on a poisoned lock).
std::vector<DuplicateGroup> finish_duplicate_action(DuplicateReviewState& state,
                                                    const std::vector<std::int64_t>& completed);

}  // namespace torvel
