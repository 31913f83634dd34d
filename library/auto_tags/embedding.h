// Embedding vectors of automatic tagging: image, concept and query embeddings are 768 32-bit
// floats. Norms and dot products are taken in double precision, each product from the two float
// values, accumulated from the first index upwards. The stored form is a blob of the 768 values as
// little-endian IEEE-754 floats (3,072 bytes, no header). Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "library/auto_tags/concept_catalogue.h"
#include "library/core/float_blob.h"
#include "library/core/result.h"
#include "library/db/db_error.h"

namespace torvel {

inline constexpr std::size_t kEmbeddingDimensions = 768;
inline constexpr std::size_t kEmbeddingBlobBytes = kEmbeddingDimensions * 4;

// The one error with which tagging code refuses input that fails its checks (a vector, a tag
// list, a model key, a scoring input): a Sqlite DbError whose text is "Query is not read-only".
DbError invalid_auto_tag_input();

// 768 values, all finite, and a sum of squares above 0 whose square root is finite.
bool is_valid_embedding(std::span<const float> values);

// The L2 norm in double precision.
double embedding_norm(std::span<const float> values);

// Each value divided by the norm, in double, rounded back to float. Only for valid vectors.
std::vector<float> normalize_embedding(std::span<const float> values);

// Dot product over the shorter length divided by the product of both norms; may be non-finite.
double cosine_similarity(std::span<const float> a, std::span<const float> b);

// embedding_blob (library/core/float_blob.h) gives the 3,072-byte blob of a 768-value vector.
// The vector of a blob, or none when the blob is not exactly 3,072 bytes.
std::optional<std::vector<float>> embedding_from_blob(std::span<const std::uint8_t> blob);

// The concept embeddings of a scan checked and normalised: exactly one valid vector per automatic
// concept of `catalogue`, in its order, else the invalid-input error (nothing is returned in part).
Result<std::vector<std::vector<float>>, DbError> normalize_concept_embeddings(
    const AutoTagCatalogue& catalogue, const std::vector<std::vector<float>>& embeddings);

}  // namespace torvel
