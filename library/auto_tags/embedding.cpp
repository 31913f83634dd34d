// Embedding vectors: validity, norms, normalisation, cosine and the blob form.
#include "library/auto_tags/embedding.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace torvel {

DbError invalid_auto_tag_input() { return DbError::sqlite(SQLITE_MISUSE, "Query is not read-only"); }

// Squares are formed in double, where even the largest float, about 3.4e38, squares to about
// 1.2e77 without overflowing.
double embedding_norm(std::span<const float> values) {
  double sum = 0;
  for (const float v : values) sum += static_cast<double>(v) * static_cast<double>(v);
  return std::sqrt(sum);
}

// The smallest positive float, about 1.4e-45, still has a nonzero square in double, so of the
// finite vectors only one made wholly of zeros fails the test on the sum.
bool is_valid_embedding(std::span<const float> values) {
  if (values.size() != kEmbeddingDimensions) return false;
  double sum = 0;
  for (const float v : values) {
    if (!std::isfinite(v)) return false;
    sum += static_cast<double>(v) * static_cast<double>(v);
  }
  return sum > 0 && std::isfinite(std::sqrt(sum));
}

// A zero norm would turn each value into 0/0, so callers check the vector first. For example, {3,
// 4} has norm 5 and becomes {0.6, 0.8}.
std::vector<float> normalize_embedding(std::span<const float> values) {
  const double norm = embedding_norm(values);
  std::vector<float> unit;
  unit.reserve(values.size());
  for (const float v : values) unit.push_back(static_cast<float>(static_cast<double>(v) / norm));
  return unit;
}

// The dot product stops at the shorter length but each norm covers its whole vector: {3, 4}
// against {3} gives 9 / (5 * 3) = 0.6.
double cosine_similarity(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  double dot = 0;
  for (std::size_t i = 0; i < n; ++i) dot += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  return dot / (embedding_norm(a) * embedding_norm(b));
}

std::optional<std::vector<float>> embedding_from_blob(std::span<const std::uint8_t> blob) {
  if (blob.size() != kEmbeddingBlobBytes) return std::nullopt;
  return embedding_values(blob);
}

Result<std::vector<std::vector<float>>, DbError> normalize_concept_embeddings(
    const AutoTagCatalogue& catalogue, const std::vector<std::vector<float>>& embeddings) {
  if (embeddings.size() != catalogue.automatic.size()) return Err(invalid_auto_tag_input());
  // The whole set is checked before any division, which also guarantees normalize_embedding a
  // positive norm.
  for (const auto& e : embeddings) {
    if (!is_valid_embedding(e)) return Err(invalid_auto_tag_input());
  }
  std::vector<std::vector<float>> units;
  units.reserve(embeddings.size());
  for (const auto& e : embeddings) units.push_back(normalize_embedding(e));
  return units;
}

}  // namespace torvel
