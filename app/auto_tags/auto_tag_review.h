// The review of suggested automatic tags: one tag set to a status, or every suggested tag of a
// list of items accepted or rejected at once. The change is written in one transaction, then the
// automatic-tag entries of the listed items are copied into their folders' sidecars, so that each
// sidecar holds the same review as library.db.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/auto_tags/auto_tag_reader.h"
#include "library/core/result.h"
#include "library/db/library_paths.h"

namespace torvel {

struct ReviewResult {
  std::uint64_t changed = 0;  // tag rows the update wrote
  // One localised warning per folder whose sidecar could not be written, in ascending byte order
  // of the folder paths.
  std::vector<std::string> warnings;
};

// {"changed":N,"warnings":[...]}
std::string review_result_json(const ReviewResult& result);

// One concept's new status.
struct TagStatusChange {
  std::string concept_id;
  AutoTagStatus status = AutoTagStatus::Suggested;
};

// With `change`, sets that concept's tag on each listed item (a concept outside the built-in
// catalogue changes nothing); without it, accepts (`accept`) or rejects every suggested tag of the
// items. Only tags of a complete, current scan in a managed folder count. When a row changed, every
// listed item's sidecar entry is rewritten from the committed state.
//
// Holds auto_tag_save_lock throughout and library_writer_lock around the transaction only; takes
// its own connections. Errors, all in the process locale where localised: the save lock poisoned,
// the database's text (open, statement, commit: rolled back), the writer lock poisoned, the
// sidecar refresh failing as a whole (the change stays committed).
Result<ReviewResult> update_auto_tag_statuses(const LibraryPaths& paths, std::span<const std::int64_t> media_ids,
                                              const std::optional<TagStatusChange>& change, bool accept);

}  // namespace torvel
