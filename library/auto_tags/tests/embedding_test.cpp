/*
 * Checks the vector helpers behind scoring: validity, length, cosine, storage as bytes, and the
 * normalising of a whole set of concept vectors. Plain vectors come from filled(), with single
 * values then changed to make the case. The last test takes the small catalogue, since the number
 * of vectors must match its automatic concepts.
 */
#include "library/auto_tags/embedding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/auto_tags/tests/catalogue_fixture.h"

namespace torvel {
namespace {

std::vector<float> filled(std::size_t n, float value) { return std::vector<float>(n, value); }

TEST(EmbeddingVector, ValidityNeedsExactly768FiniteValuesOfPositiveNorm) {
  std::vector<float> one_nan = filled(768, 0.5f);
  one_nan[300] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> one_inf = filled(768, 0.5f);
  one_inf[0] = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(is_valid_embedding(filled(768, 0.5f)));
  // The square of the largest float, about 1.2e77, overflows a float but fits a double, so the
  // norm stays finite.
  EXPECT_TRUE(is_valid_embedding(filled(768, std::numeric_limits<float>::max())));
  EXPECT_FALSE(is_valid_embedding(filled(767, 0.5f)));
  EXPECT_FALSE(is_valid_embedding(filled(769, 0.5f)));
  EXPECT_FALSE(is_valid_embedding(filled(768, 0.0f)));
  EXPECT_FALSE(is_valid_embedding(one_nan));
  EXPECT_FALSE(is_valid_embedding(one_inf));
}

TEST(EmbeddingVector, NormalisesInDoubleAndComparesByCosine) {
  std::vector<float> v = filled(768, 0.0f);
  v[0] = 3.0f;
  v[1] = 4.0f;
  EXPECT_DOUBLE_EQ(embedding_norm(v), 5.0);
  const std::vector<float> unit = normalize_embedding(v);
  EXPECT_FLOAT_EQ(unit[0], 0.6f);
  EXPECT_FLOAT_EQ(unit[1], 0.8f);
  EXPECT_NEAR(embedding_norm(unit), 1.0, 1e-7);
  // Exact equality: normalising a vector that is already a unit changes no value, so doing it
  // twice does no harm.
  EXPECT_EQ(normalize_embedding(unit), unit);
  std::vector<float> w = filled(768, 0.0f);
  w[0] = 1.0f;
  // 3 / (5 * 1) = 0.6.
  EXPECT_NEAR(cosine_similarity(v, w), 0.6, 1e-12);
  const std::vector<float> huge = filled(768, std::numeric_limits<float>::max());
  EXPECT_NEAR(cosine_similarity(huge, huge), 1.0, 1e-12);
}

TEST(EmbeddingVector, BlobIsLittleEndianFloatsOf3072Bytes) {
  std::vector<float> v = filled(768, 0.0f);
  v[0] = 1.0f;  // 0x3f800000
  v[767] = -2.0f;
  const std::vector<std::uint8_t> blob = embedding_blob(v);
  ASSERT_EQ(blob.size(), 3072u);
  // The lowest byte comes first, so 0x3f800000 is stored as 00 00 80 3f. At four bytes each, 768
  // values make 3072, and a blob one byte off either way is refused.
  EXPECT_EQ((std::vector<std::uint8_t>(blob.begin(), blob.begin() + 4)),
            (std::vector<std::uint8_t>{0, 0, 0x80, 0x3f}));
  EXPECT_EQ(embedding_from_blob(blob), v);
  EXPECT_EQ(embedding_from_blob(std::vector<std::uint8_t>(3071)), std::nullopt);
  EXPECT_EQ(embedding_from_blob(std::vector<std::uint8_t>(3073)), std::nullopt);
}

TEST(ConceptEmbeddings, OneValidVectorPerAutomaticConcept) {
  const AutoTagCatalogue catalogue = autotagtest::small_catalogue();
  const std::size_t automatic = catalogue.automatic.size();
  // Nine concepts less "adult", which is not automatic.
  ASSERT_EQ(automatic, 8u);
  std::vector<std::vector<float>> vectors(automatic, filled(768, 2.0f));
  auto units = normalize_concept_embeddings(catalogue, vectors);
  ASSERT_TRUE(units.has_value());
  EXPECT_NEAR(embedding_norm((*units)[7]), 1.0, 1e-6);
  for (std::size_t count : {automatic - 1, automatic + 1}) {
    vectors.assign(count, filled(768, 2.0f));
    auto refused = normalize_concept_embeddings(catalogue, vectors);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "Query is not read-only");
  }
  vectors.assign(automatic, filled(768, 2.0f));
  vectors[3][5] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(normalize_concept_embeddings(catalogue, vectors).has_value());
  // No concepts and no vectors match in number, so the empty case succeeds.
  EXPECT_TRUE(normalize_concept_embeddings(AutoTagCatalogue{}, {}).has_value());
}

}  // namespace
}  // namespace torvel
