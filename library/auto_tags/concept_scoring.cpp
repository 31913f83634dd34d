// Concept scoring. The exclusive groups are settled before the ancestors, so a group whose best
// member is also an ancestor of another candidate contributes nothing.
#include "library/auto_tags/concept_scoring.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "library/auto_tags/embedding.h"

namespace torvel {
namespace {

// The float's rank in the IEEE total order (+0 above -0), as a signed integer.
std::int32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7fffffff) : bits;
}

struct Candidate {
  const Concept* entry;
  float score;
};

}  // namespace

Result<std::vector<ScoredConcept>, DbError> score_auto_tags(const AutoTagCatalogue& catalogue,
                                                            std::span<const float> image,
                                                            std::span<const std::vector<float>> concept_embeddings,
                                                            float threshold, std::size_t limit) {
  if (!std::isfinite(threshold) || image.size() != kEmbeddingDimensions || threshold < -1.0f || threshold > 1.0f ||
      concept_embeddings.size() != catalogue.automatic.size()) {
    return Err(invalid_auto_tag_input());
  }
  double sum = 0;
  for (const float v : image) {
    if (!std::isfinite(v)) return Err(invalid_auto_tag_input());
    sum += static_cast<double>(v) * static_cast<double>(v);
  }
  const double norm = std::sqrt(sum);
  if (!(sum > 0) || !std::isfinite(norm)) return Err(invalid_auto_tag_input());

  std::vector<Candidate> candidates;
  for (std::size_t k = 0; k < catalogue.automatic.size(); ++k) {
    const std::vector<float>& text = concept_embeddings[k];
    const std::size_t n = std::min(text.size(), kEmbeddingDimensions);
    double dot = 0;
    for (std::size_t i = 0; i < n; ++i) dot += static_cast<double>(text[i]) * static_cast<double>(image[i]);
    const double cosine = dot / norm;
    if (!std::isfinite(cosine)) return Err(invalid_auto_tag_input());
    const auto score = static_cast<float>(std::min(std::max(cosine, -1.0), 1.0));
    if (score >= threshold) candidates.push_back(Candidate{&catalogue.concepts[catalogue.automatic[k]], score});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    const std::int32_t ka = total_order_key(a.score);
    const std::int32_t kb = total_order_key(b.score);
    if (ka != kb) return ka > kb;
    return a.entry->id < b.entry->id;
  });

  std::vector<Candidate> kept;
  std::unordered_set<std::string_view> groups;
  for (const Candidate& c : candidates) {
    if (c.entry->exclusive_group && !groups.insert(*c.entry->exclusive_group).second) continue;
    kept.push_back(c);
  }

  std::unordered_set<std::string_view> ancestors;
  for (const Candidate& c : kept) {
    std::unordered_set<std::string_view> chain;
    const Concept* at = c.entry;
    while (at->parent && chain.insert(*at->parent).second) {
      ancestors.insert(*at->parent);
      at = find_concept(catalogue, *at->parent);
      if (at == nullptr) break;
    }
  }

  std::vector<ScoredConcept> result;
  for (const Candidate& c : kept) {
    if (result.size() >= limit) break;
    if (ancestors.contains(c.entry->id)) continue;
    result.push_back(ScoredConcept{c.entry->id, c.score});
  }
  return result;
}

void keep_near_best_suggestions(std::vector<ScoredConcept>& suggestions, float best) {
  const float floor = best + (-kNearBestMargin);
  std::erase_if(suggestions, [floor](const ScoredConcept& s) { return s.score < floor; });
}

std::set<std::string> scored_concept_ids(std::span<const ScoredConcept> list) {
  std::set<std::string> ids;
  for (const ScoredConcept& s : list) ids.insert(s.concept_id);
  return ids;
}

}  // namespace torvel
