// The ranking of visual search: every analysed photo scored by the cosine between its stored image
// embedding and a query embedding, best first, with the file details the search needs to check
// each hit against the file on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

struct SemanticMatch {
  std::int64_t media_id = 0;
  std::string filename;
  std::filesystem::path path;  // the folder's path joined with the file name
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;  // the media row's, or its whole seconds x 10^9 without one
  bool has_mtime_ns = false;
  float score = 0;  // cosine, clamped to -1..1

  friend bool operator==(const SemanticMatch&, const SemanticMatch&) = default;
};

// At most `limit` photos (kind 0, no duplicate mark, managed folder) whose complete scan by
// `model_key` names the media row's present file version and holds a valid embedding; the
// vocabulary revision plays no part. Ordered by score in the total order of floats, highest first,
// equal scores by ascending media id. A query that is not a valid 768-value vector, or a limit of
// 0, gives no matches without a statement. One statement (for_each_semantic_candidate) on the
// caller's connection (read-only suffices); its failure, or a column of another type, is the error.
Result<std::vector<SemanticMatch>, DbError> rank_semantic_matches(Connection& conn, std::string_view model_key,
                                                                  std::span<const float> query, std::size_t limit);

}  // namespace torvel
