// The photos visual search may rank: photos (kind 0, no duplicate mark, managed folder) with a
// complete automatic-tag scan by one model that names the media row's present file version and
// holds an embedding. Read for indexer/auto_tags/semantic_ranking.h, which scores them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

struct SemanticCandidate {
  std::int64_t media_id = 0;
  std::string filename;
  std::vector<std::uint8_t> embedding;  // the scan's stored blob, unchecked
  std::string folder;                   // folder.path as stored
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;  // the media row's, or its whole seconds x 10^9 without one
  bool has_mtime_ns = false;
};

// Calls `visit` with each candidate of `model_key`, one row at a time (a library holds an
// embedding per photo). One statement prepared outside the connection's cache on the caller's
// connection (read-only suffices); no lock. Errors: the statement's, or a column of another type,
// which ends the visit.
Status<DbError> for_each_semantic_candidate(Connection& conn, std::string_view model_key,
                                            const std::function<void(SemanticCandidate&)>& visit);

}  // namespace torvel
