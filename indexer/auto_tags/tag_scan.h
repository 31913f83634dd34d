// The tagging scan's run over a list of photos, on the caller's thread. One run selects the
// photos that still need work (skipping those whose stored scan is complete for the present file
// version, model and vocabulary), starts one scan-mode worker, obtains the text embeddings of the
// whole vocabulary once (inline or through the worker's cache file), then analyses the photos one
// at a time, each after the library has been left alone. A photo that fails is recorded as an
// error row and the run goes on.
//
// The run reports through the runtime's record: it sets the status's total, done and failed
// counts and messages as it goes, and ends early, without counting the photo in hand, once the
// stop flag is set. The caller holds no lock of the record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/auto_tags/auto_tag_runtime.h"
#include "library/core/result.h"

namespace torvel {

// The longest failure text, in characters, stored in an error row.
inline constexpr std::size_t kScanErrorTextLimit = 500;

// The ids in their given order with repeats removed (the first occurrence stays).
std::vector<std::int64_t> remove_repeated_ids(std::span<const std::int64_t> ids);

// At most the first `limit` characters of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t limit);

// One run over `ids`: success or the failure that ended it before or after the photo loop. The
// worker may still be in the slot afterwards (the caller stops it with stop_worker_process).
Status<> run_auto_tag_scan(AutoTagRuntime& tags, std::span<const std::int64_t> ids);

}  // namespace torvel
