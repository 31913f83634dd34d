// The tagging scan: gives a list of photos their suggested tags on a thread of its own. One run
// selects the photos that still need work (skipping those whose stored scan is complete for the
// present file version, model and vocabulary), starts one scan-mode worker, obtains the text
// embeddings of the whole vocabulary once (inline or through the worker's cache file), then
// analyses the photos one at a time. A photo that fails is recorded as an error row and the run
// goes on; progress and the outcome are published in the status only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/auto_tags/auto_tag_state.h"
#include "library/auto_tags/concept_catalogue.h"
#include "library/core/result.h"

namespace torvel {

// The longest failure text, in characters, stored in an error row.
inline constexpr std::size_t kScanErrorTextLimit = 500;
inline constexpr const char* kAutoTagPromptVersion = "ja-photo-classification-v1";

// The ids in their given order with repeats removed (the first occurrence stays).
std::vector<std::int64_t> remove_repeated_ids(std::span<const std::int64_t> ids);

// The prompt of every automatic concept for `locale`, in catalogue order.
std::vector<std::string> automatic_concept_prompts(const AutoTagCatalogue& catalogue, std::string_view locale);

// The 64-bit FNV-1a of the embedded catalogue document as 16 lower-case hexadecimal digits.
std::string auto_tag_vocab_hash();

// At most the first `limit` characters of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t limit);

// One run over `ids`: success or the failure that ended it before or after the photo loop. The
// worker may still be in the slot afterwards (auto_tag_scan_job stops it).
Status<> run_auto_tag_scan(AutoTagState& tags, std::span<const std::int64_t> ids);

// run_auto_tag_scan, then the worker stopped, then the final status: running and queued cleared
// and the closing message (stopped, failures, sidecar warnings, complete, or the run's failure).
void auto_tag_scan_job(AutoTagState& tags, std::span<const std::int64_t> ids);

// The body of the scan thread: auto_tag_scan_job counted as one job.
void auto_tag_scan_thread(const std::shared_ptr<AutoTagState>& tags, const std::vector<std::int64_t>& ids);

// The hand-over at the successful end of a preparation; the caller holds the status lock and the
// pending-ids lock. Takes the pending ids out and returns them, and marks the model ready: with
// ids, a scan starting ("autoTags.scanning"); without, "autoTags.setupComplete".
std::vector<std::int64_t> begin_queued_scan(AutoTagRunStatus& status, std::vector<std::int64_t>& pending);

}  // namespace torvel
