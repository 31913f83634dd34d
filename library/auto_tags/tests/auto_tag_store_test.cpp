/*
 * Exercises the storage of automatic tags against a temporary library with three media rows. Most
 * tests save a result through the fixture, alter rows with plain SQL to imitate a user's review or
 * a changed file, then compare the tag rows and the scan row. The outcomes turn on whether the
 * size and time passed in match the media row. A mismatch is a successful call returning false,
 * whereas malformed input is an error, so tests dereference the result for the first and check
 * has_value() for the second.
 */
#include "library/auto_tags/auto_tag_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/auto_tags/embedding.h"
#include "library/auto_tags/tests/catalogue_fixture.h"
#include "library/catalog/tests/catalog_fixture.h"

namespace torvel {
namespace {

constexpr std::int64_t kSize = 1000;
// The same instant as media row 1, whose whole seconds are 1700000000; the last nine digits are
// the nanoseconds.
constexpr std::int64_t kTime = 1'700'000'000'123'456'789;
const std::string kModel(kAutoTagModelKey);

class AutoTagStore : public ::testing::Test {
 protected:
  // Row 1 has a nanosecond time, row 2 has seconds only, and row 3 lies in the unmanaged folder.
  // The tests choose an id for the condition they need.
  void SetUp() override {
    lib_.exec(
        "INSERT INTO folder (id, path, name, sort_key, managed) VALUES (1, '/p', 'p', 'p', 1), (2, '/q', 'q', 'q', 0);"
        "INSERT INTO media (id, folder_id, filename, kind, size, mtime, mtime_ns, width, height) VALUES"
        " (1, 1, 'a.jpg', 0, 1000, 1700000000, 1700000000123456789, 10, 10),"
        " (2, 1, 'b.jpg', 0, 1000, 1700000000, NULL, 10, 10),"
        " (3, 2, 'c.jpg', 0, 1000, 1700000000, 1700000000123456789, 10, 10);");
  }
  Connection& conn() { return lib_.conn(); }

  // The defaults describe row 1 as inserted, so a test that changes the media row must pass the
  // new size or time itself.
  Result<bool, DbError> save(std::int64_t id, const std::vector<ScoredConcept>& tags, std::int64_t size = kSize,
                             std::int64_t time = kTime,
                             std::optional<std::vector<float>> embedding = std::nullopt) {
    // The span views the by-value parameter, which outlives the save call.
    std::optional<std::span<const float>> view;
    if (embedding) view = *embedding;
    return save_auto_tag_result(conn(), catalogue_, id, size, time, kModel, kAutoTagVocabRev, view, tags);
  }

  // "concept:status:score" of the item's rows in concept order.
  std::vector<std::string> rows(std::int64_t id) {
    auto stmt =
        conn().prepare("SELECT concept_id,status,score FROM auto_tag WHERE media_id=?1 ORDER BY concept_id");
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt->bind_int64(1, id).has_value());
    std::vector<std::string> out;
    while (*stmt->step()) {
      char score[32];
      // Two decimals hide float rounding: 0.7f widened to double is slightly below 0.7 but prints
      // as 0.70.
      std::snprintf(score, sizeof score, "%.2f", *stmt->column_double(2));
      out.push_back(*stmt->column_text(0) + ":" + *stmt->column_text(1) + ":" + score);
    }
    return out;
  }

  // The last part is 1 when no embedding is stored, so "complete:1000:1" is a finished scan of a
  // 1000-byte file without a vector.
  std::string scan_state(std::int64_t id) {
    auto stmt = conn().prepare(
        "SELECT state || ':' || size || ':' || (embedding IS NULL) FROM auto_tag_scan WHERE media_id=?1");
    EXPECT_TRUE(stmt->bind_int64(1, id).has_value());
    return *stmt->step() ? *stmt->column_text(0) : "none";
  }

  catalogtest::TempLibrary lib_;
  // The tests rely on this catalogue holding cat, dog, bird, sky and adult, and not unicorn.
  AutoTagCatalogue catalogue_ = autotagtest::small_catalogue();
};

TEST_F(AutoTagStore, MergeKeepsReviewsOfTheSameVersionAndReplaceDropsThem) {
  ASSERT_TRUE(*save(1, {{"cat", 0.7f}, {"dog", 0.65f}}));
  lib_.exec("UPDATE auto_tag SET status='accepted' WHERE concept_id='cat'");
  // Neither earlier tag is in this result. The unreviewed "dog" goes, while the accepted "cat"
  // stays with its old score.
  ASSERT_TRUE(*save(1, {{"bird", 0.8f}}));
  EXPECT_EQ(rows(1), (std::vector<std::string>{"bird:suggested:0.80", "cat:accepted:0.70"}));
  // A reviewed tag that is found again takes the new score, 0.70 to 0.90, and keeps its status.
  ASSERT_TRUE(*save(1, {{"cat", 0.9f}}));
  EXPECT_EQ(rows(1), (std::vector<std::string>{"cat:accepted:0.90"}));

  // A new file version replaces: the accepted "cat" comes back as a suggestion.
  lib_.exec("UPDATE media SET size=2000 WHERE id=1");
  ASSERT_TRUE(*save(1, {{"cat", 0.75f}}, 2000));
  EXPECT_EQ(rows(1), (std::vector<std::string>{"cat:suggested:0.75"}));
}

TEST_F(AutoTagStore, SaveOfAVersionTheItemNoLongerHasChangesNothing) {
  // One byte or one nanosecond of difference is enough for the save to be declined.
  EXPECT_FALSE(*save(1, {{"cat", 0.7f}}, kSize + 1));
  EXPECT_FALSE(*save(1, {{"cat", 0.7f}}, kSize, kTime + 1));
  EXPECT_FALSE(*save(3, {{"cat", 0.7f}}));  // folder not managed
  EXPECT_FALSE(*save(99, {{"cat", 0.7f}}));
  lib_.exec("UPDATE media SET duplicate_of=2 WHERE id=1");
  EXPECT_FALSE(*save(1, {{"cat", 0.7f}}));
  EXPECT_EQ(rows(1), std::vector<std::string>{});
  EXPECT_EQ(scan_state(1), "none");
  // Without mtime_ns the seconds stand in.
  EXPECT_TRUE(*save(2, {}, kSize, 1'700'000'000'000'000'000));
}

TEST_F(AutoTagStore, InvalidInputIsRefusedBeforeAnyStatement) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::string model;
    std::int64_t rev;
    std::vector<ScoredConcept> tags;
  };
  // Each case spoils one argument. 1.0000001f rounds to the next float above 1, and the bytes c2
  // 85 are the UTF-8 form of U+0085. The hexadecimal escapes end where they should because "k" is
  // not a hexadecimal digit.
  const std::vector<Case> cases = {
      {"revision 5", kModel, 5, {}},
      {"trailing space", kModel + " ", 6, {}},
      {"201 bytes", std::string(201, 'k'), 6, {}},
      {"control character", "model\x01key", 6, {}},
      {"C1 character", "model\xc2\x85key", 6, {}},
      {"empty key", "", 6, {}},
      {"score above 1", kModel, 6, {{"cat", 1.0000001f}}},
      {"NaN score", kModel, 6, {{"cat", nan}}},
      {"unknown concept", kModel, 6, {{"unicorn", 0.7f}}},
      {"concept twice", kModel, 6, {{"cat", 0.7f}, {"cat", 0.6f}}},
  };
  for (const Case& c : cases) {
    auto saved = save_auto_tag_result(conn(), catalogue_, 1, kSize, kTime, c.model, c.rev, std::nullopt, c.tags);
    ASSERT_FALSE(saved.has_value()) << c.name;
    EXPECT_EQ(saved.error().text(), "Query is not read-only") << c.name;
  }
  // The length is right and all values are finite, but the norm is zero, so the vector cannot be
  // made unit length.
  std::vector<float> zeros(768, 0.0f);
  EXPECT_FALSE(save(1, {}, kSize, kTime, zeros).has_value());
  EXPECT_EQ(scan_state(1), "none");
  // The extremes are accepted, and so is a non-automatic concept.
  EXPECT_TRUE(*save(1, {{"cat", 1.0f}, {"dog", -1.0f}, {"adult", 0.7f}}));
}

TEST_F(AutoTagStore, EmbeddingIsStoredAsAUnitVectorAndReadBackWhileCurrent) {
  std::vector<float> v(768, 0.0f);
  // The norm is 2, so the stored first value is 2 / 2 = 1 exactly and can be compared without a
  // tolerance.
  v[0] = 2.0f;
  ASSERT_TRUE(*save(1, {}, kSize, kTime, v));
  // Two layers are checked: the outer one says the read succeeded, the inner one that a usable
  // vector was found.
  auto stored = read_stored_image_embedding(conn(), 1, kModel, std::nullopt);
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ((**stored)[0], 1.0f);
  EXPECT_TRUE(read_stored_image_embedding(conn(), 1, kModel, 6)->has_value());
  EXPECT_FALSE(read_stored_image_embedding(conn(), 1, kModel, 5)->has_value());
  EXPECT_FALSE(read_stored_image_embedding(conn(), 1, "other@model", std::nullopt)->has_value());

  // 3068 bytes is one float short of 768 * 4 = 3072. The next blob has the right length but is all
  // zeros. Both read as no embedding, while a text value in the column is an error.
  lib_.exec("UPDATE auto_tag_scan SET embedding=zeroblob(3068) WHERE media_id=1");
  EXPECT_FALSE(read_stored_image_embedding(conn(), 1, kModel, std::nullopt)->has_value());
  lib_.exec("UPDATE auto_tag_scan SET embedding=zeroblob(3072) WHERE media_id=1");
  EXPECT_FALSE(read_stored_image_embedding(conn(), 1, kModel, std::nullopt)->has_value());
  lib_.exec("UPDATE auto_tag_scan SET embedding='text' WHERE media_id=1");
  EXPECT_FALSE(read_stored_image_embedding(conn(), 1, kModel, std::nullopt).has_value());
  // Saving again without a vector clears the stored one, hence the final 1.
  ASSERT_TRUE(*save(1, {}));
  EXPECT_EQ(scan_state(1), "complete:1000:1");
}

TEST_F(AutoTagStore, ErrorRowsNeverOverwriteACompleteScanOfTheSameVersion) {
  ASSERT_TRUE(*save(1, {{"cat", 0.7f}}));
  lib_.exec("UPDATE auto_tag SET status='accepted'");
  // False here means that the finished scan was kept; the outdated revision below is an error
  // instead.
  EXPECT_FALSE(*record_auto_tag_scan_error(conn(), 1, kSize, kTime, kModel, 6, "boom"));
  EXPECT_EQ(scan_state(1), "complete:1000:1");
  EXPECT_FALSE(record_auto_tag_scan_error(conn(), 1, kSize, kTime, kModel, 5, "boom").has_value());

  // The file changes: the error row of the new version hides the old tags but keeps them, and a
  // later save of that version merges with them.
  lib_.exec("UPDATE media SET size=2000 WHERE id=1");
  EXPECT_TRUE(*record_auto_tag_scan_error(conn(), 1, 2000, kTime, kModel, 6, "boom"));
  EXPECT_EQ(scan_state(1), "error:2000:1");
  EXPECT_EQ(rows(1), (std::vector<std::string>{"cat:accepted:0.70"}));
  const std::int64_t ids[] = {1};
  EXPECT_TRUE(load_auto_tags_for_media(conn(), ids, "en", catalogue_.concepts)->empty());
  // The scan row exists but is in the error state, so no scan state is reported until the next
  // save completes.
  EXPECT_FALSE(read_auto_tag_scan_state(conn(), 1)->has_value());
  // The size differs from the first save's, yet "cat" keeps its review, because the error row
  // already carries size 2000.
  ASSERT_TRUE(*save(1, {{"dog", 0.8f}}, 2000));
  EXPECT_EQ(rows(1), (std::vector<std::string>{"cat:accepted:0.70", "dog:suggested:0.80"}));
  EXPECT_EQ(read_auto_tag_scan_state(conn(), 1)->value(),
            (AutoTagScanState{2000, kTime, kModel, kAutoTagVocabRev}));
  EXPECT_FALSE(*record_auto_tag_scan_error(conn(), 3, kSize, kTime, kModel, 6, "unmanaged"));
}

TEST_F(AutoTagStore, ReviewsChangeOnlyCurrentTags) {
  ASSERT_TRUE(*save(1, {{"cat", 0.7f}, {"dog", 0.65f}}));
  ASSERT_TRUE(*save(2, {{"sky", 0.7f}}, kSize, 1'700'000'000'000'000'000));
  lib_.exec("UPDATE auto_tag SET status='accepted' WHERE concept_id='dog'");
  // The repeated id must not count twice: "cat" on item 1 and "sky" on item 2 are the two
  // suggestions changed, and the accepted "dog" is left alone.
  const std::int64_t ids[] = {1, 1, 2};
  EXPECT_EQ(*review_suggested_auto_tags(conn(), ids, false), 2);
  EXPECT_EQ(rows(1), (std::vector<std::string>{"cat:rejected:0.70", "dog:accepted:0.65"}));
  EXPECT_EQ(*review_suggested_auto_tags(conn(), ids, true), 0);
  EXPECT_EQ(*review_suggested_auto_tags(conn(), {}, true), 0);

  // Setting a single tag can undo a review. It returns false for an id outside the catalogue and
  // for "bird", which is in the catalogue but has no row on item 1.
  EXPECT_TRUE(*set_auto_tag_row_status(conn(), catalogue_, 1, "dog", AutoTagStatus::Suggested));
  EXPECT_FALSE(*set_auto_tag_row_status(conn(), catalogue_, 1, "unicorn", AutoTagStatus::Accepted));
  EXPECT_FALSE(*set_auto_tag_row_status(conn(), catalogue_, 1, "bird", AutoTagStatus::Accepted));
  // The scan now describes an older version, so both review calls change nothing and the rows stay
  // as they were.
  lib_.exec("UPDATE media SET size=5 WHERE id=1");
  EXPECT_FALSE(*set_auto_tag_row_status(conn(), catalogue_, 1, "dog", AutoTagStatus::Accepted));
  EXPECT_EQ(*review_suggested_auto_tags(conn(), ids, true), 0);
  EXPECT_EQ(rows(1), (std::vector<std::string>{"cat:rejected:0.70", "dog:suggested:0.65"}));
}

TEST_F(AutoTagStore, ReviewOfMoreThanOneChunk) {
  // No media row has id 9, so the count of 1 is reached only if the very last id is processed.
  std::vector<std::int64_t> ids(450, 9);
  ids.back() = 1;
  ASSERT_TRUE(*save(1, {{"cat", 0.7f}}));
  EXPECT_EQ(*review_suggested_auto_tags(conn(), ids, true), 1);
}

}  // namespace
}  // namespace torvel
