// Visual search: a short phrase turned into a text embedding by a fresh run of the tagging worker,
// then the analysed photos ranked by their cosine to it. The worker loads its model for every
// search and has exited before the ranking starts, so no worker outlives a search. A search shares
// the one worker slot and the status with the preparation and the scan, so at most one of them
// runs at a time.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/auto_tags/auto_tag_state.h"
#include "indexer/auto_tags/semantic_ranking.h"
#include "library/core/result.h"

namespace torvel {

inline constexpr std::size_t kSemanticSearchHits = 40;
inline constexpr std::size_t kSearchQueryMaxCharacters = 300;

// The query without its leading and trailing Unicode white space, or none when that is empty or
// longer than 300 characters (code points, not bytes).
std::optional<std::string> trimmed_search_query(std::string_view query);

// Checks the query and the runtime (busy while a preparation, a scan or another search runs;
// refused without a prepared model or once the shutdown began), marks the search running, runs it
// and records its outcome in the status message. The error is a text for the user in the process
// locale. Runs on a blocking thread for the whole search; counts itself as a job, so the shutdown
// waits for it. Takes the control and status locks only around its checks and its outcome. After
// every admitted search, failures included, `running` is false and the worker slot empty.
Result<std::vector<SemanticMatch>> perform_semantic_search(AutoTagState& tags, std::string_view query);

// The worker's side of one search and the ranking: launch in scan mode, the ready check, the query,
// the shutdown and exit, then the best kSemanticSearchHits photos that have not changed on disk.
// The error is a failure code (see indexer/auto_tags/setup_failure.h); whatever fails, no worker is left in the slot.
Result<std::vector<SemanticMatch>> run_semantic_search(AutoTagState& tags, const std::string& query);

// Drops, keeping the order, every match whose file is gone or no longer has the recorded size and
// modification time; a time recorded in whole seconds is compared with the file's time cut down to
// its second.
void keep_unchanged_hits(std::vector<SemanticMatch>& matches);

// The reply of semantic_search: [{"media_id","filename","score"}, ...] in ranking order.
std::string semantic_search_hits_json(std::span<const SemanticMatch> matches);

}  // namespace torvel
