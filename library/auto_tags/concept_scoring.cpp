// Concept scoring. The exclusive groups are settled before the ancestors, so a group whose best
// member is also an ancestor of another candidate contributes nothing.
#include "library/auto_tags/concept_scoring.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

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

constexpr std::size_t kSideBySide = 4;

// Each concept's dot product with the image over the first min(its length, 768) values, every
// product and sum in double precision from index 0 upwards. Full-length concepts go four at a
// time: four independent sums keep the processor busy where one sum waits on its previous
// addition, and each of them still adds in the same order, so the results are the same bits.
std::vector<double> dot_products(std::span<const float> image, std::span<const std::vector<float>> concepts) {
  std::vector<double> dots(concepts.size());
  const auto full = [&](std::size_t from) {
    if (from + kSideBySide > concepts.size()) return false;
    for (std::size_t j = from; j < from + kSideBySide; ++j)
      if (concepts[j].size() < kEmbeddingDimensions) return false;
    return true;
  };
  for (std::size_t k = 0; k < concepts.size();) {
    if (!full(k)) {
      const std::vector<float>& text = concepts[k];
      const std::size_t n = std::min(text.size(), kEmbeddingDimensions);
      double dot = 0;
      for (std::size_t i = 0; i < n; ++i) dot += static_cast<double>(text[i]) * static_cast<double>(image[i]);
      dots[k++] = dot;
      continue;
    }
    const float* a = concepts[k].data();
    const float* b = concepts[k + 1].data();
    const float* c = concepts[k + 2].data();
    const float* d = concepts[k + 3].data();
    double sa = 0, sb = 0, sc = 0, sd = 0;
    for (std::size_t i = 0; i < kEmbeddingDimensions; ++i) {
      const auto v = static_cast<double>(image[i]);
      sa += static_cast<double>(a[i]) * v;
      sb += static_cast<double>(b[i]) * v;
      sc += static_cast<double>(c[i]) * v;
      sd += static_cast<double>(d[i]) * v;
    }
    dots[k++] = sa;
    dots[k++] = sb;
    dots[k++] = sc;
    dots[k++] = sd;
  }
  return dots;
}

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

  const std::vector<double> dots = dot_products(image, concept_embeddings);
  std::vector<Candidate> candidates;
  for (std::size_t k = 0; k < catalogue.automatic.size(); ++k) {
    const double cosine = dots[k] / norm;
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
