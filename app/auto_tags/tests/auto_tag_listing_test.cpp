// The dialog's reads of automatic tags: which rows and items count in a selection's summary, and
// the rows of a page with their labels in the requested language.
#include "app/auto_tags/auto_tag_listing.h"

#include <gtest/gtest.h>

#include <numeric>

#include "library/catalog/tests/catalog_fixture.h"

namespace torvel {
namespace {

class AutoTagListing : public ::testing::Test {
 protected:
  void SetUp() override {
    // Folder 2 is no longer managed. Item 9's file changed after its scan; item 12 has no
    // mtime_ns, so its scan names the whole seconds.
    lib_.exec(
        "INSERT INTO folder (id, path, name, sort_key, managed) VALUES (1, '/p', 'p', 'p', 1), (2, '/q', 'q', 'q', 0);"
        "INSERT INTO media (id, folder_id, filename, kind, size, mtime, mtime_ns, width, height) VALUES"
        " (7, 1, 'a.jpg', 0, 100, 1700000000, 1700000000123456700, 1, 1),"
        " (8, 1, 'b.jpg', 0, 100, 1700000000, 1700000000123456700, 1, 1),"
        " (9, 1, 'c.jpg', 0, 200, 1700000000, 1700000000123456700, 1, 1),"
        " (10, 2, 'd.jpg', 0, 100, 1700000000, 1700000000123456700, 1, 1),"
        " (11, 1, 'e.jpg', 0, 100, 1700000000, 1700000000123456700, 1, 1),"
        " (12, 1, 'f.jpg', 0, 100, 1700000000, NULL, 1, 1);"
        "INSERT INTO auto_tag_scan (media_id, size, mtime_ns, model_key, vocab_rev, state, error) VALUES"
        " (7, 100, 1700000000123456700, 'm', 6, 'complete', NULL),"
        " (8, 100, 1700000000123456700, 'm', 6, 'error', 'photo_preview_create_failed'),"
        " (9, 100, 1700000000123456700, 'm', 6, 'complete', NULL),"
        " (10, 100, 1700000000123456700, 'm', 6, 'complete', NULL),"
        " (11, 100, 1700000000123456700, 'other-model', 3, 'complete', NULL),"
        " (12, 100, 1700000000000000000, 'm', 6, 'complete', NULL);"
        "INSERT INTO auto_tag (media_id, concept_id, score, status) VALUES"
        " (7, 'cat', 0.699999988079071, 'suggested'), (7, 'dog', 0.5, 'suggested'), (7, 'bird', 0.9, 'accepted'),"
        " (8, 'cat', 0.7, 'accepted'), (9, 'cat', 0.7, 'suggested'), (10, 'cat', 0.7, 'rejected'),"
        " (11, 'unicorn', 0.4, 'rejected'), (12, 'dog', 0.6, 'accepted');");
  }

  catalogtest::TempLibrary lib_;
};

TEST_F(AutoTagListing, CountsTakeEachCurrentItemOnceWhateverItsModelOrConcepts) {
  std::vector<std::int64_t> many(400);
  std::iota(many.begin(), many.end(), 1000);
  many.push_back(7);  // 401 distinct ids: two chunks
  struct Case {
    const char* name;
    std::vector<std::int64_t> ids;
    AutoTagCounts expected;
  };
  const std::vector<Case> cases = {
      {"repeats count once", {7, 7, 7}, {2, 1, 0, 1, 0}},
      {"an error scan hides the older tags", {8}, {0, 0, 0, 0, 1}},
      {"a changed file and an unmanaged folder count nothing", {9, 10}, {}},
      {"another model and an unknown concept still count", {11}, {0, 0, 1, 1, 0}},
      {"whole seconds stand in for a missing mtime_ns", {12}, {0, 1, 0, 1, 0}},
      {"unknown and negative ids", {-7, 0, 99}, {}},
      {"no ids", {}, {}},
      {"401 distinct ids sum both chunks", many, {2, 1, 0, 1, 0}},
      {"everything", {12, 11, 10, 9, 8, 7}, {2, 2, 1, 3, 1}},
  };
  for (const Case& c : cases) {
    auto counts = count_auto_tags_for_media(lib_.conn(), c.ids);
    ASSERT_TRUE(counts) << c.name << ": " << counts.error().text();
    EXPECT_EQ(*counts, c.expected) << c.name << ": " << auto_tag_counts_json(*counts);
  }
  EXPECT_EQ(auto_tag_counts_json({2, 1, 0, 1, 0}),
            R"({"suggested":2,"accepted":1,"rejected":0,"completed":1,"error":0})");
}

TEST_F(AutoTagListing, ANullStateFailsTheCountsWithTheDatabaseText) {
  // A table without the NOT NULL of the real one, standing in for a damaged library.
  lib_.exec(
      "CREATE TEMP TABLE auto_tag_scan (media_id INTEGER, size INTEGER, mtime_ns INTEGER, state TEXT);"
      "INSERT INTO temp.auto_tag_scan VALUES (7, 100, 1700000000123456700, NULL);");
  auto counts = count_auto_tags_for_media(lib_.conn(), std::vector<std::int64_t>{7});
  ASSERT_FALSE(counts);
  EXPECT_NE(counts.error().text(), "");
}

TEST_F(AutoTagListing, ListsLabelsInTheAskedLanguageAndScoresInTheirShortestForm) {
  const std::vector<std::int64_t> ids = {7, 7, 8, 9, 10, 12};
  struct Case {
    std::optional<std::string> locale;
    const char* cat;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, "猫"}, {"en", "cat"}, {"en-US", "cat"}, {"EN_gb", "cat"}, {"fr", "猫"}, {"", "猫"}}) {
    auto rows = list_auto_tags(lib_.paths().library_db, ids, c.locale);
    ASSERT_TRUE(rows) << rows.error();
    // Item 7 once, best score first; items without a complete, current scan give nothing.
    ASSERT_EQ(rows->size(), 4u) << c.locale.value_or("none");
    EXPECT_EQ((*rows)[1].label, c.cat) << c.locale.value_or("none");
    std::string json;
    serialize_auto_tag_rows(*rows, json);
    if (c.locale == "en") {
      EXPECT_EQ(json, R"([{"media_id":7,"concept_id":"bird","label":"bird","score":0.9,"status":"accepted"},)"
                      R"({"media_id":7,"concept_id":"cat","label":"cat","score":0.7,"status":"suggested"},)"
                      R"({"media_id":7,"concept_id":"dog","label":"dog","score":0.5,"status":"suggested"},)"
                      R"({"media_id":12,"concept_id":"dog","label":"dog","score":0.6,"status":"accepted"}])");
    }
  }
}

// The ids go in chunks of 400 in the order given: each chunk answers its rows by media id, and an
// item named in two chunks is listed by both.
TEST_F(AutoTagListing, ListsChunkByChunkInTheOrderGiven) {
  std::vector<std::int64_t> ids = {12, 7};
  for (std::int64_t unknown = 1000; ids.size() < 400; ++unknown) ids.push_back(unknown);
  ids.push_back(7);
  auto rows = list_auto_tags(lib_.paths().library_db, ids, "en");
  ASSERT_TRUE(rows) << rows.error();
  std::vector<std::string> listed;
  for (const MediaAutoTag& row : *rows) listed.push_back(std::to_string(row.media_id) + ":" + row.concept_id);
  EXPECT_EQ(listed, (std::vector<std::string>{"7:bird", "7:cat", "7:dog", "12:dog", "7:bird", "7:cat", "7:dog"}));
}

TEST_F(AutoTagListing, BothReadsOpenTheLibraryEvenForNoIds) {
  const auto missing = lib_.paths().library_db.parent_path() / "elsewhere" / "library.db";
  EXPECT_FALSE(list_auto_tags(missing, {}, std::nullopt));
  EXPECT_FALSE(auto_tag_counts(missing, {}));
  auto none = list_auto_tags(lib_.paths().library_db, {}, std::nullopt);
  ASSERT_TRUE(none);
  std::string json;
  serialize_auto_tag_rows(*none, json);
  EXPECT_EQ(json, "[]");
  EXPECT_EQ(auto_tag_counts(lib_.paths().library_db, {}).value(), AutoTagCounts{});
}

}  // namespace
}  // namespace torvel
