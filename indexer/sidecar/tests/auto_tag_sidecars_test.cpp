/*
 * Checks how the scan result and tags of a photo travel between the catalogue database and the
 * JSON sidecar of its folder. The fixture builds a fresh library with three folders and four
 * photos for each test, and its helpers save a scan, build a snapshot and read back rows or
 * sidecar JSON. Reading a snapshot and importing one are tested against the database alone; the
 * writer test goes from saved scans to the files on disk. Size and time tie a scan to one version
 * of a photo, so tests change the size to make a scan outdated.
 */
#include "indexer/sidecar/auto_tag_sidecars.h"

#include <gtest/gtest.h>

#include "indexer/sidecar/sidecar_format.h"
#include "indexer/sidecar/tests/sidecar_test_support.h"
#include "library/auto_tags/auto_tag_store.h"
#include "library/auto_tags/embedding.h"
#include "library/auto_tags/tests/catalogue_fixture.h"
#include "library/catalog/tests/catalog_fixture.h"

namespace torvel {
namespace {

using nlohmann::json;

// The same instant as the mtime of 1700000000 s in the media rows, in nanoseconds. Scans and
// snapshots carrying it therefore match those rows.
constexpr std::int64_t kTime = 1'700'000'000'000'000'000;
const std::string kModel(kAutoTagModelKey);

class AutoTagSidecars : public ::testing::Test {
 protected:
  // Photos 1 and 2 share folder a, while 3 and 4 are alone in b and c, so the writer test can see
  // two photos merged into one sidecar and two folders fail separately.
  void SetUp() override {
    folder_a_ = temp_.sub("a");
    folder_b_ = temp_.sub("b");
    folder_c_ = temp_.sub("c");
    lib_.exec("INSERT INTO folder (id, path, name, sort_key, managed) VALUES (1, '" + folder_a_ +
              "', 'a', 'a', 1),"
              " (2, '" +
              folder_b_ + "', 'b', 'b', 1), (3, '" + folder_c_ +
              "', 'c', 'c', 1);"
              "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height) VALUES"
              " (1, 1, 'one.jpg', 0, 100, 1700000000, 1, 1), (2, 1, 'two.jpg', 0, 100, 1700000000, 1, 1),"
              " (3, 2, 'three.jpg', 0, 100, 1700000000, 1, 1), (4, 3, 'four.jpg', 0, 100, 1700000000, 1, 1);");
  }

  // Size 100 and kTime match the rows from SetUp. A failed assertion returns only from this
  // helper; the calling test runs on with the failure recorded.
  void save(std::int64_t id, const std::vector<ScoredConcept>& tags) {
    auto saved = save_auto_tag_result(lib_.conn(), catalogue_, id, 100, kTime, kModel, 6, std::nullopt, tags);
    ASSERT_TRUE(saved.has_value() && *saved) << (saved ? "false" : saved.error().text());
  }

  AutoTagSnapshot snapshot(std::int64_t rev, std::vector<ReviewTag> tags, std::string model = kModel) {
    return AutoTagSnapshot{100, kTime, std::move(model), rev, std::move(tags)};
  }

  // Sorted by the joined text, such as "cat:accepted", so the expected lists don't depend on
  // insertion order.
  std::vector<std::string> rows(std::int64_t id) {
    auto stmt =
        lib_.conn().prepare("SELECT concept_id || ':' || status FROM auto_tag WHERE media_id=?1 ORDER BY 1");
    EXPECT_TRUE(stmt->bind_int64(1, id).has_value());
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(*stmt->column_text(0));
    return out;
  }

  // Null JSON when there is no sidecar. Malformed text makes json::parse throw, so a sidecar left
  // corrupt on purpose has to be compared as raw text.
  json sidecar(const std::string& folder) {
    const auto text = testing::read_file(testing::sidecar_of(folder));
    return text ? json::parse(*text) : json();
  }

  testing::TempFolder temp_;
  catalogtest::TempLibrary lib_;
  AutoTagCatalogue catalogue_ = autotagtest::small_catalogue();
  std::string folder_a_, folder_b_, folder_c_;
};

TEST_F(AutoTagSidecars, SnapshotHoldsTheCurrentScanWithTagsInIdOrder) {
  save(1, {{"sky", 0.7f}, {"cat", 0.65f}});
  // Inserted by SQL because the concept is not in the test vocabulary; reading a snapshot takes no
  // vocabulary and still returns it.
  lib_.exec("INSERT INTO auto_tag (media_id, concept_id, score, status) VALUES (1, 'unicorn', 0.5, 'accepted')");
  auto read = read_auto_tag_snapshot(lib_.conn(), 1);
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ(**read, snapshot(6, {{"cat", 0.65f, ReviewStatus::Suggested},
                                 {"sky", 0.7f, ReviewStatus::Suggested},
                                 {"unicorn", 0.5f, ReviewStatus::Accepted}}));
  lib_.exec("UPDATE media SET size=101 WHERE id=1");
  EXPECT_FALSE(read_auto_tag_snapshot(lib_.conn(), 1)->has_value());
  // The size is put back first, so that only the error state can be the reason for the missing
  // snapshot.
  lib_.exec("UPDATE media SET size=100 WHERE id=1; UPDATE auto_tag_scan SET state='error', error='x'");
  EXPECT_FALSE(read_auto_tag_snapshot(lib_.conn(), 1)->has_value());
}

TEST_F(AutoTagSidecars, ImportTakesOverAllTagsOfTheCurrentVocabularyAndOnlyReviewsOfOlderOnes) {
  const std::vector<ReviewTag> tags = {{"cat", 0.7f, ReviewStatus::Accepted},
                                       {"dog", 0.6f, ReviewStatus::Suggested},
                                       {"sky", 0.65f, ReviewStatus::Rejected}};
  EXPECT_TRUE(*import_sidecar_auto_tags(lib_.conn(), catalogue_, 1, snapshot(6, tags)));
  EXPECT_EQ(rows(1), (std::vector<std::string>{"cat:accepted", "dog:suggested", "sky:rejected"}));
  // Revision 5 is older than the current 6: the suggested dog is dropped, while the accepted cat
  // and the rejected sky stay.
  EXPECT_TRUE(*import_sidecar_auto_tags(lib_.conn(), catalogue_, 1, snapshot(5, tags)));
  EXPECT_EQ(rows(1), (std::vector<std::string>{"cat:accepted", "sky:rejected"}));
  auto state = read_auto_tag_scan_state(lib_.conn(), 1);
  EXPECT_EQ(state->value().vocab_rev, 5);
  // An import replaces the rows instead of merging them, so an empty tag list clears even reviewed
  // tags. The later check for no rows relies on this empty state.
  EXPECT_TRUE(*import_sidecar_auto_tags(lib_.conn(), catalogue_, 1, snapshot(6, {})));
  EXPECT_EQ(rows(1), std::vector<std::string>{});

  // Revisions below 1 or above the current 6 are errors, unlike the plain false for a snapshot
  // that doesn't fit the photo.
  for (std::int64_t rev : {0, 7}) {
    EXPECT_FALSE(import_sidecar_auto_tags(lib_.conn(), catalogue_, 1, snapshot(rev, tags)).has_value()) << rev;
  }
  EXPECT_FALSE(import_sidecar_auto_tags(lib_.conn(), catalogue_, 1,
                                        snapshot(6, {{"unicorn", 0.7f, ReviewStatus::Accepted}}))
                   .has_value());
  EXPECT_FALSE(import_sidecar_auto_tags(lib_.conn(), catalogue_, 1, snapshot(6, tags, " key")).has_value());
  // Another file version, or no row: not taken over, nothing changes.
  AutoTagSnapshot other = snapshot(6, tags);
  // The row has size 100, so the snapshot belongs to another version of the file.
  other.size = 99;
  EXPECT_FALSE(*import_sidecar_auto_tags(lib_.conn(), catalogue_, 1, other));
  EXPECT_FALSE(*import_sidecar_auto_tags(lib_.conn(), catalogue_, 42, snapshot(6, tags)));
  EXPECT_EQ(rows(1), std::vector<std::string>{});
  // A duplicate takes a snapshot over too.
  lib_.exec("UPDATE media SET duplicate_of=1 WHERE id=2");
  EXPECT_TRUE(*import_sidecar_auto_tags(lib_.conn(), catalogue_, 2, snapshot(6, tags)));
}

TEST_F(AutoTagSidecars, ImportKeepsTheEmbeddingOnlyOfTheSameVersionAndModel) {
  // A single 1 among zeros gives the vector length 1.
  std::vector<float> v(768, 0.0f);
  v[3] = 1.0f;
  auto saved = save_auto_tag_result(lib_.conn(), catalogue_, 1, 100, kTime, kModel, 6, v, {});
  ASSERT_TRUE(saved && *saved);
  ASSERT_TRUE(*import_sidecar_auto_tags(lib_.conn(), catalogue_, 1, snapshot(6, {})));
  EXPECT_TRUE(read_stored_image_embedding(lib_.conn(), 1, kModel, std::nullopt)->has_value());
  // Size and time still match; only the model differs. The old vector must not turn up under the
  // new model's key.
  ASSERT_TRUE(*import_sidecar_auto_tags(lib_.conn(), catalogue_, 1, snapshot(6, {}, "other/model@1")));
  EXPECT_FALSE(read_stored_image_embedding(lib_.conn(), 1, "other/model@1", std::nullopt)->has_value());
}

TEST_F(AutoTagSidecars, WriterWritesEachFolderOnceAndNamesThoseThatFailed) {
  save(1, {{"cat", 0.6f}});
  save(2, {});
  save(3, {{"dog", 0.75f}});
  save(4, {{"sky", 0.7f}});
  // The rating, the tag and the entry for other.jpg must survive the write.
  testing::write_file(testing::sidecar_of(folder_a_),
                      R"({"files":{"one.jpg":{"rating":4,"tags":["x"]},"other.jpg":{}},"version":1})");
  testing::write_file(testing::sidecar_of(folder_b_), "not json");
  // Valid JSON, but the entry is a number where an object is needed, so this folder fails for a
  // different reason than folder b.
  testing::write_file(testing::sidecar_of(folder_c_), R"({"files":{"four.jpg":7},"version":1})");
  // Folder a is named by two ids that don't come first, and 99 has no row; it is passed over
  // without failing the call.
  const std::int64_t ids[] = {3, 1, 2, 99, 4};
  auto failed = write_auto_tag_sidecars(lib_.paths(), ids);
  ASSERT_TRUE(failed.has_value()) << failed.error().text();
  EXPECT_EQ(*failed, (std::vector<std::string>{folder_b_, folder_c_}));

  const json a = sidecar(folder_a_);
  EXPECT_EQ(a["files"]["one.jpg"]["rating"], 4);
  EXPECT_EQ(a["files"]["one.jpg"]["tags"], json::array({"x"}));
  EXPECT_EQ(a["files"]["other.jpg"], json::object());
  // The score 0.6f widens to 0.6000000238418579 as a double, and that is the number the sidecar
  // holds.
  EXPECT_EQ(
      a["files"]["one.jpg"]["auto_tags"],
      json::parse(
          R"({"model_key":")" + kModel +
          R"(","mtime_ns":1700000000000000000,"size":100,)"
          R"("tags":[{"concept_id":"cat","score":0.6000000238418579,"status":"suggested"}],"vocab_rev":6})"));
  // A scan that found no tags is still recorded, with an empty list.
  EXPECT_EQ(a["files"]["two.jpg"]["auto_tags"]["tags"], json::array());
  EXPECT_EQ(testing::read_file(testing::sidecar_of(folder_b_)), "not json");

  // A photo whose file changed keeps its sidecar entry as it was.
  lib_.exec("UPDATE media SET size=5 WHERE id=1");
  // Size 5 no longer matches the scanned 100, so there is no snapshot to write; that doesn't count
  // as a failed folder.
  const std::int64_t changed[] = {1};
  EXPECT_TRUE(write_auto_tag_sidecars(lib_.paths(), changed)->empty());
  EXPECT_EQ(sidecar(folder_a_)["files"]["one.jpg"]["auto_tags"]["tags"][0]["concept_id"], "cat");
  EXPECT_TRUE(write_auto_tag_sidecars(lib_.paths(), {})->empty());
}

}  // namespace
}  // namespace torvel
