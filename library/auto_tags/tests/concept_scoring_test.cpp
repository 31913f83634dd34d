/*
 * Checks how score_auto_tags turns an image vector and one vector per automatic concept into a
 * short list of suggestions. Most tests use vectors built by embeddings_scoring, so that each
 * cosine is known beforehand, and the fixture's top() reduces the result to IDs in order. They
 * cover the threshold, ancestors, exclusive groups, ties, the limit and refused input. One test
 * uses random vectors and recomputes the scores itself. The last one covers
 * keep_near_best_suggestions, which trims a finished list in place.
 */
#include "library/auto_tags/concept_scoring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "library/auto_tags/tests/catalogue_fixture.h"

namespace torvel {
namespace {

// The image is e0; a concept meant to score s gets s*e0 + sqrt(1 - s^2)*e1, the others e2.
std::vector<float> image() {
  std::vector<float> v(768, 0.0f);
  v[0] = 2.0f;  // not a unit vector: scoring divides by its norm
  return v;
}

// The scorer pairs vectors with concepts by position, so this walks automatic_concepts and adds
// one vector for each. With "dog" at 0.6 the vector is (0.6, 0.8, 0, ...), of length 1; its dot
// product with the image is 1.2, and dividing by the image's norm of 2 gives 0.6 back. Scores must
// lie in -1..1 for the square root to exist. An ID that is not automatic is ignored.
std::vector<std::vector<float>> embeddings_scoring(const AutoTagCatalogue& catalogue,
                                                   const std::map<std::string, double>& scores) {
  std::vector<std::vector<float>> out;
  for (const Concept* c : automatic_concepts(catalogue)) {
    std::vector<float> v(768, 0.0f);
    const auto found = scores.find(c->id);
    if (found == scores.end()) {
      // At right angles to the image, so an unlisted concept scores 0 and stays below the default
      // threshold.
      v[2] = 1.0f;
    } else {
      v[0] = static_cast<float>(found->second);
      v[1] = static_cast<float>(std::sqrt(1 - found->second * found->second));
    }
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<std::string> ids_of(const std::vector<ScoredConcept>& list) {
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s.concept_id);
  return ids;
}

class ConceptScoring : public ::testing::Test {
 protected:
  std::vector<std::string> top(const std::map<std::string, double>& scores,
                               float threshold = kAutoTagScoreThreshold,
                               std::size_t limit = kAutoTagMaxSuggestions) {
    auto result = score_auto_tags(catalogue_, image(), embeddings_scoring(catalogue_, scores), threshold, limit);
    EXPECT_TRUE(result.has_value());
    // A failed call must not be dereferenced; this placeholder matches no expected list, so the
    // caller's comparison fails too.
    return result ? ids_of(*result) : std::vector<std::string>{"(failed)"};
  }
  // The automatic concepts in ID order are animal, bird, blue, cat, dog, mammal, red, sky. Tests
  // that index the vectors directly rely on these positions.
  AutoTagCatalogue catalogue_ = autotagtest::small_catalogue();
};

TEST_F(ConceptScoring, AncestorsOfAKeptConceptGo) {
  // "mammal" and "animal" pass the threshold too, but both lie on the parent chain of "dog". In
  // the third case "mammal" and "bird" are siblings, so both stay.
  EXPECT_EQ(top({{"dog", 0.71}, {"mammal", 0.65}, {"animal", 0.62}}), (std::vector<std::string>{"dog"}));
  EXPECT_EQ(top({{"dog", 0.70}, {"cat", 0.69}, {"mammal", 0.65}}), (std::vector<std::string>{"dog", "cat"}));
  EXPECT_EQ(top({{"mammal", 0.9}, {"bird", 0.7}}), (std::vector<std::string>{"mammal", "bird"}));
}

TEST_F(ConceptScoring, TiesGoByIdAndTheLimitCutsLast) {
  EXPECT_EQ(top({{"dog", 0.7}, {"cat", 0.7}}), (std::vector<std::string>{"cat", "dog"}));
  // Four concepts pass and three are returned. "dog" and "red" tie at 0.7, so the ID order decides
  // that "red" is the one cut.
  EXPECT_EQ(top({{"sky", 0.9}, {"bird", 0.8}, {"dog", 0.7}, {"red", 0.7}}),
            (std::vector<std::string>{"sky", "bird", "dog"}));
  EXPECT_EQ(top({{"sky", 0.9}}, kAutoTagScoreThreshold, 0), (std::vector<std::string>{}));
  EXPECT_EQ(top({{"sky", 0.59}}), (std::vector<std::string>{}));
}

TEST_F(ConceptScoring, AScoreEqualToTheThresholdIsKept) {
  // The score is the float of cos = 0.6 exactly: the threshold itself.
  auto result = score_auto_tags(catalogue_, image(), embeddings_scoring(catalogue_, {{"sky", 0.6}}),
                                static_cast<float>(0.6), 3);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->size(), 1u);
  // Doubling and halving are exact in binary, so the score comes out as the very float passed in.
  // A strict "greater than" in the scorer would drop it.
  EXPECT_EQ((*result)[0].score, kAutoTagScoreThreshold);
}

TEST_F(ConceptScoring, AnExclusiveGroupKeepsItsBest) {
  EXPECT_EQ(top({{"red", 0.8}, {"blue", 0.9}, {"sky", 0.7}}), (std::vector<std::string>{"blue", "sky"}));
  // A threshold of -1 makes every automatic concept a candidate; "adult" is never scored.
  const auto all = top({}, -1.0f, 100);
  // Eight automatic concepts all score 0; two go as ancestors, and "red" loses the tie with "blue"
  // by ID, which leaves five.
  EXPECT_EQ(all.size(), 5u);  // bird, blue (colour), cat, dog, sky: animal and mammal are ancestors
  EXPECT_EQ(std::count(all.begin(), all.end(), "adult"), 0);
}

TEST_F(ConceptScoring, CosinesAreClampedToPlusMinusOne) {
  auto vectors = embeddings_scoring(catalogue_, {});
  vectors[0].assign(768, 0.0f);
  vectors[0][0] = 1.0000001f;  // "animal", just above a unit vector
  auto result = score_auto_tags(catalogue_, image(), vectors, 0.99f, 3);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->size(), 1u);
  // Unclamped, the dot product over the norm would be 1.0000001, so exact equality with 1 shows
  // the clamp.
  EXPECT_EQ((*result)[0].score, 1.0f);
}

TEST_F(ConceptScoring, RefusesInputThatFailsItsChecks) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto good = embeddings_scoring(catalogue_, {});
  std::vector<float> short_image(767, 1.0f);
  std::vector<float> long_image(769, 1.0f);
  std::vector<float> nan_image = image();
  nan_image[9] = nan;
  std::vector<float> inf_image = image();
  inf_image[9] = std::numeric_limits<float>::infinity();
  const std::vector<float> zero_image(768, 0.0f);
  // The number of vectors must equal the number of automatic concepts, here eight, because nothing
  // else ties a vector to its concept.
  auto one_fewer = good;
  one_fewer.pop_back();
  auto one_more = good;
  one_more.push_back(good[0]);
  auto nan_concept = good;
  // Vector 4 is "dog". The bad value sits far into it, where a check of only the first values or
  // the first vector would miss it.
  nan_concept[4][700] = nan;

  struct Case {
    const char* name;
    std::vector<float> image;
    std::vector<std::vector<float>> concepts;
    float threshold;
  };
  const std::vector<Case> cases = {
      {"767 values", short_image, good, 0.6f},
      {"769 values", long_image, good, 0.6f},
      {"NaN value", nan_image, good, 0.6f},
      {"infinite value", inf_image, good, 0.6f},
      {"all zeros", zero_image, good, 0.6f},
      {"NaN threshold", image(), good, nan},
      {"threshold 1.5", image(), good, 1.5f},
      {"threshold -1.5", image(), good, -1.5f},
      {"one embedding fewer", image(), one_fewer, 0.6f},
      {"one more", image(), one_more, 0.6f},
      {"NaN in a concept", image(), nan_concept, 0.6f},
  };
  for (const Case& c : cases) {
    auto result = score_auto_tags(catalogue_, c.image, c.concepts, c.threshold, 3);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().text(), "Query is not read-only") << c.name;
  }
}

TEST_F(ConceptScoring, ScoresAreTheInOrderDoubleSumsWhateverTheLengths) {
  // Ragged vectors of uneven values: "dog" has 767 values (only those count), "sky" 769 (the first
  // 768 count); the others are full, so neighbours of every kind are scored together.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> picture(768);
  for (float& v : picture) v = value(random);
  const std::vector<const Concept*> automatic = automatic_concepts(catalogue_);
  std::vector<std::vector<float>> vectors;
  for (const Concept* c : automatic) {
    std::vector<float> v(c->id == "sky" ? 769 : 768);
    // Undivided values would give vectors of length about 16, whose scores could pass 1 and be
    // clamped. Divided by 20 the length is about 0.8, so the clamp cannot hide a difference.
    for (float& x : v) x = value(random) / 20;
    if (c->id == "dog") v.pop_back();  // its 768th value stays in memory, where a read past the end finds it
    vectors.push_back(std::move(v));
  }
  // Adds in index order, because floating-point sums depend on the order and the scores below are
  // compared exactly.
  double sum = 0;
  for (const float v : picture) sum += static_cast<double>(v) * static_cast<double>(v);
  auto result = score_auto_tags(catalogue_, picture, vectors, -1.0f, 100);
  ASSERT_TRUE(result.has_value());
  // The ancestors and one of the two colours are gone, so the loop checks only the five that
  // remain.
  EXPECT_EQ(result->size(), 5u);
  for (const ScoredConcept& got : *result) {
    const auto at = std::find_if(automatic.begin(), automatic.end(),
                                 [&](const Concept* c) { return c->id == got.concept_id; });
    ASSERT_NE(at, automatic.end());
    const std::vector<float>& text = vectors[static_cast<std::size_t>(at - automatic.begin())];
    double dot = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(text.size(), 768); ++i)
      dot += static_cast<double>(text[i]) * static_cast<double>(picture[i]);
    // Only the image's norm divides the sum; a concept's vector is taken as already of unit
    // length. Rounding to float happens once, at the end.
    EXPECT_EQ(got.score, static_cast<float>(dot / std::sqrt(sum))) << got.concept_id;
  }
}

TEST(NearBestSuggestions, DropsWhatLiesMoreThanTheMarginBelowTheBest) {
  std::vector<ScoredConcept> list = {{"a", 0.81f}, {"b", 0.80f}, {"c", 0.75f}};
  keep_near_best_suggestions(list, 0.81f);
  EXPECT_EQ(list, (std::vector<ScoredConcept>{{"a", 0.81f}, {"b", 0.80f}}));
  // The margin's edge is inclusive. The value is written as a float sum because it need not equal
  // the literal 0.68f.
  std::vector<ScoredConcept> edge = {{"a", 0.7f}, {"b", 0.7f + (-0.02f)}};
  keep_near_best_suggestions(edge, 0.7f);
  EXPECT_EQ(edge.size(), 2u);
}

}  // namespace
}  // namespace torvel
