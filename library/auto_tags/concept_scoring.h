// Concept scoring: from one photo's image embedding to the few concepts suggested for it. Every
// automatic concept is compared with the image; those at or above the threshold are ranked, each
// exclusive group keeps its best, concepts that are ancestors of another kept one go, and the best
// `limit` remain. Pure; runs on the caller's thread.
#pragma once

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "library/auto_tags/concept_catalogue.h"
#include "library/core/result.h"
#include "library/db/db_error.h"

namespace torvel {

// What photo analysis passes: the float nearest 0.6, and at most 3 suggestions, of which those
// more than 0.02 below the best are then dropped.
inline constexpr float kAutoTagScoreThreshold = 0.6f;
inline constexpr std::size_t kAutoTagMaxSuggestions = 3;
inline constexpr float kNearBestMargin = 0.02f;

struct ScoredConcept {
  std::string concept_id;
  float score = 0;  // cosine of image and concept, within [-1, 1]

  friend bool operator==(const ScoredConcept&, const ScoredConcept&) = default;
};

// The suggestions for `image` (768 finite values, positive norm; need not be unit) against the
// unit `concept_embeddings` (one per automatic concept of `catalogue`, in its order), ordered by
// score from highest (IEEE total order) then id. Fails with invalid_auto_tag_input() on a wrong
// image, a wrong number of concept embeddings, a threshold that is not finite or outside [-1, 1],
// and on any cosine that is not finite; no partial list is returned.
Result<std::vector<ScoredConcept>, DbError> score_auto_tags(const AutoTagCatalogue& catalogue,
                                                            std::span<const float> image,
                                                            std::span<const std::vector<float>> concept_embeddings,
                                                            float threshold, std::size_t limit);

// Removes, keeping the order, every entry scored below best + (-0.02) in float arithmetic.
void keep_near_best_suggestions(std::vector<ScoredConcept>& suggestions, float best);

// The ids of the list (duplicates collapse).
std::set<std::string> scored_concept_ids(std::span<const ScoredConcept> list);

}  // namespace torvel
