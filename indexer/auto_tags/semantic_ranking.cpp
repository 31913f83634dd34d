/*
 * Scores candidates one at a time inside the callback of for_each_semantic_candidate, collects the
 * usable ones in memory, then sorts and cuts the list. A row whose embedding cannot be used is
 * skipped without failing the search, whereas a failed statement discards whatever was collected.
 */
#include "indexer/auto_tags/semantic_ranking.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "library/auto_tags/embedding.h"
#include "library/auto_tags/semantic_candidates.h"

namespace torvel {
namespace {

// The total order of IEEE-754 floats as an integer key: -0 below +0, every NaN outside the numbers.
std::int32_t total_order_key(float f) {
  // Flipping the lower 31 bits of a negative makes larger magnitudes sort lower: -0 becomes -1,
  // just under +0, which is 0.
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

}  // namespace

Result<std::vector<SemanticMatch>, DbError> rank_semantic_matches(Connection& conn, std::string_view model_key,
                                                                  std::span<const float> query,
                                                                  std::size_t limit) {
  std::vector<SemanticMatch> matches;
  if (query.size() != kEmbeddingDimensions || limit == 0 || !is_valid_embedding(query)) return matches;
  const double query_norm = embedding_norm(query);
  auto visited = for_each_semantic_candidate(conn, model_key, [&](SemanticCandidate& c) {
    const std::optional<std::vector<float>> vector = embedding_from_blob(c.embedding);
    if (!vector || !is_valid_embedding(*vector)) return;
    double dot = 0;
    for (std::size_t i = 0; i < kEmbeddingDimensions; ++i) {
      dot += static_cast<double>((*vector)[i]) * static_cast<double>(query[i]);
    }
    const double cosine = dot / (embedding_norm(*vector) * query_norm);
    // A quotient that is not finite would have no meaningful rank.
    if (!std::isfinite(cosine)) return;
    // Rounding can push the cosine of near-identical vectors slightly past 1, hence the clamp
    // before narrowing.
    matches.push_back(SemanticMatch{c.media_id, c.filename, std::filesystem::path(c.folder) / c.filename, c.size,
                                    c.mtime_ns, c.has_mtime_ns,
                                    static_cast<float>(std::clamp(cosine, -1.0, 1.0))});
  });
  if (!visited) return Err(std::move(visited.error()));
  // Integer keys give a strict order, which std::sort requires.
  std::sort(matches.begin(), matches.end(), [](const SemanticMatch& a, const SemanticMatch& b) {
    const std::int32_t ka = total_order_key(a.score);
    const std::int32_t kb = total_order_key(b.score);
    return ka != kb ? ka > kb : a.media_id < b.media_id;
  });
  if (matches.size() > limit) matches.resize(limit);
  return matches;
}

}  // namespace torvel
