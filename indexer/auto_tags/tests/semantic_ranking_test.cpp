// The ranking of visual search over stored image embeddings: which photos take part, the order of
// equal scores, the cut to the limit, and the queries that give no matches at all.
#include "indexer/auto_tags/semantic_ranking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/auto_tags/embedding.h"
#include "library/catalog/tests/catalog_fixture.h"

namespace torvel {
namespace {

// The key that add() stores with a scan by default and that ranked_ids() asks for. Both must be
// the same text, since a scan stored under another key takes no part.
const std::string kRankModel = "google/embeddinggemma-2@914f7f89142e33e77833254d9c9b90c3cef7303b";

// A unit-length direction between the first two axes: angle 0 is the query's own direction.
std::vector<float> direction(double angle) {
  // Because cos² + sin² = 1 the vector has length 1, and its score against direction(0) is simply
  // cos(angle): 1 at angle 0, about 0.995 at 0.1, and -1 at pi.
  std::vector<float> v(kEmbeddingDimensions, 0.0f);
  v[0] = static_cast<float>(std::cos(angle));
  v[1] = static_cast<float>(std::sin(angle));
  return v;
}

class SemanticRanking : public ::testing::Test {
 protected:
  void SetUp() override {
    // Folder 1 is managed and folder 2 is not, so a photo placed in folder 2 is otherwise fit for
    // the ranking but stays out.
    lib_.exec(
        "INSERT INTO folder (id, path, name, sort_key, managed) VALUES (1, '/p', 'p', 'p', 1), (2, '/q', 'q', 'q', 0);");
  }

  // A photo (or video) in `folder` with a complete scan by `model` whose embedding is `embedding`.
  void add(std::int64_t id, const std::vector<float>& embedding, const std::string& extra_sql = "",
           std::int64_t folder = 1, const std::string& model = kRankModel, int kind = 0) {
    // Size and mtime_ns here repeat in the scan row below. That match is what makes the scan
    // current, so a test outdates a scan by changing one side.
    lib_.exec("INSERT INTO media (id, folder_id, filename, kind, size, mtime, mtime_ns, width, height) VALUES (" +
              std::to_string(id) + ", " + std::to_string(folder) + ", 'f" + std::to_string(id) + ".jpg', " +
              std::to_string(kind) + ", 100, 1700000000, 1700000000123456700, 1, 1)");
    auto stmt = lib_.conn().prepare(
        "INSERT INTO auto_tag_scan (media_id, size, mtime_ns, model_key, vocab_rev, state, embedding) "
        "VALUES (?1, 100, 1700000000123456700, ?2, 6, 'complete', ?3)");
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_int64(1, id));
    ASSERT_TRUE(stmt->bind_text(2, model));
    ASSERT_TRUE(stmt->bind_blob(3, embedding_blob(embedding)));
    ASSERT_TRUE(stmt->run());
    // Runs last so that it can alter the two rows just inserted.
    if (!extra_sql.empty()) lib_.exec(extra_sql);
  }

  std::vector<std::int64_t> ranked_ids(std::span<const float> query, std::size_t limit = 40) {
    auto ranked = rank_semantic_matches(lib_.conn(), kRankModel, query, limit);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failure
    // the list below is empty.
    EXPECT_TRUE(ranked) << ranked.error().text();
    std::vector<std::int64_t> ids;
    for (const SemanticMatch& m : ranked.value_or(std::vector<SemanticMatch>{})) ids.push_back(m.media_id);
    return ids;
  }

  catalogtest::TempLibrary lib_;
};

TEST_F(SemanticRanking, OnlyCurrentCompleteScansOfManagedPhotosByTheModelTakePart) {
  add(1, direction(0.1));
  add(2, direction(0.1), "UPDATE media SET size=101 WHERE id=2");
  add(3, direction(0.1), "", 1, kRankModel, 1);  // a video
  add(4, direction(0.1), "UPDATE media SET duplicate_of=1 WHERE id=4");
  add(5, direction(0.1), "", 2);
  add(6, direction(0.1), "UPDATE auto_tag_scan SET state='error', error='x', embedding=NULL WHERE media_id=6");
  add(7, direction(0.1), "", 1, "google/other@1");
  add(8, direction(0.1), "UPDATE auto_tag_scan SET embedding=NULL WHERE media_id=8");
  add(9, direction(0.1), "UPDATE auto_tag_scan SET vocab_rev=3 WHERE media_id=9");  // older vocabulary: ranked
  // A blob of one byte cannot hold the vector. Such a row is passed over and does not fail the
  // whole ranking.
  add(10, direction(0.1), "UPDATE auto_tag_scan SET embedding=x'00' WHERE media_id=10");
  // An all-zero vector has no direction to compare, so it is left out as well.
  add(11, std::vector<float>(kEmbeddingDimensions, 0.0f));
  // Without mtime_ns the photo's whole seconds count: 1700000000 s is 1700000000000000000 ns,
  // which the scan is given here, so photo 12 still ranks.
  add(12, direction(0.1),
      "UPDATE media SET mtime_ns=NULL WHERE id=12;"
      "UPDATE auto_tag_scan SET mtime_ns=1700000000000000000 WHERE media_id=12");
  // The three have equal scores, so their order is that of their ids.
  EXPECT_EQ(ranked_ids(direction(0)), (std::vector<std::int64_t>{1, 9, 12}));

  auto ranked = rank_semantic_matches(lib_.conn(), kRankModel, direction(0), 40).value();
  EXPECT_EQ(ranked[0].path, std::filesystem::path("/p/f1.jpg"));
  EXPECT_EQ(ranked[0].mtime_ns, 1700000000123456700);
  EXPECT_TRUE(ranked[0].has_mtime_ns);
  EXPECT_EQ(ranked[2].mtime_ns, 1700000000000000000);
  EXPECT_FALSE(ranked[2].has_mtime_ns);
}

TEST_F(SemanticRanking, BestFirstWithTiesByIdAndTheCutToTheLimit) {
  // 50 photos in falling order of similarity, with ids that do not follow it.
  for (int i = 0; i < 50; ++i) add(100 - i, direction(0.05 * i));
  add(200, direction(0.05 * 3));  // ties with id 97
  add(300, direction(M_PI));      // opposite
  const std::vector<std::int64_t> top = ranked_ids(direction(0), 40);
  ASSERT_EQ(top.size(), 40u);
  EXPECT_EQ(std::vector<std::int64_t>(top.begin(), top.begin() + 5),
            (std::vector<std::int64_t>{100, 99, 98, 97, 200}));
  // Photo 200 takes one of the 40 places, leaving 39 for the loop's photos, i = 0 to 38. The last
  // is therefore 100 - 38 = 62.
  EXPECT_EQ(top.back(), 62);

  auto all = rank_semantic_matches(lib_.conn(), kRankModel, direction(0), 100).value();
  ASSERT_EQ(all.size(), 52u);
  EXPECT_EQ(all.front().score, 1.0f);
  EXPECT_EQ(all.back().media_id, 300);
  EXPECT_EQ(all.back().score, -1.0f);
  // The query need not be a unit vector.
  std::vector<float> longer = direction(0);
  for (float& v : longer) v *= 3;
  EXPECT_EQ(ranked_ids(longer, 3), (std::vector<std::int64_t>{100, 99, 98}));
}

TEST_F(SemanticRanking, QueriesThatAreNoVectorGiveNoMatchesWithoutTouchingTheLibrary) {
  add(1, direction(0));
  lib_.exec("DROP TABLE auto_tag_scan");  // any statement would fail now
  std::vector<float> with_nan = direction(0);
  // The other values still form a unit vector, so the NaN alone must rule the query out.
  with_nan[5] = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::vector<float>> queries = {std::vector<float>(767, 0.5f),
                                                   std::vector<float>(kEmbeddingDimensions, 0.0f), with_nan};
  for (const auto& query : queries) {
    auto ranked = rank_semantic_matches(lib_.conn(), kRankModel, query, 40);
    ASSERT_TRUE(ranked) << ranked.error().text();
    EXPECT_TRUE(ranked->empty());
  }
  auto none = rank_semantic_matches(lib_.conn(), kRankModel, direction(0), 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The counter-check: a proper query with a limit above 0 does reach the dropped table and fails,
  // which shows that the empty answers above came without a statement.
  EXPECT_FALSE(rank_semantic_matches(lib_.conn(), kRankModel, direction(0), 1));
}

}  // namespace
}  // namespace torvel
