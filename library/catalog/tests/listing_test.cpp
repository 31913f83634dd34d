// The grid and timeline listings on a fixture catalogue: display order for each sort and
// direction, every filter, the duplicate visibility rule, the LIKE escaping of search words,
// concept matching, the folder groups, and the strict column conversions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/catalog/listing.h"
#include "library/catalog/tests/catalog_fixture.h"

namespace torvel {
namespace {

using catalogtest::ms_of;

const std::int64_t kJul1 = ms_of(2019, 7, 1);
const std::int64_t kJul2 = ms_of(2019, 7, 2);
const std::int64_t kJan5 = ms_of(2020, 1, 5);
const std::int64_t kJan6 = ms_of(2020, 1, 6);
const std::int64_t kFeb1 = ms_of(2020, 2, 1);
const std::int64_t k2018 = ms_of(2018, 1, 1);

// Folders: 4 "dups" (sort key "a"), then 1 "2019 beach" and 2 "city" (both "b": id breaks the
// tie), and the unmanaged 3 "off".
//   folder 1: 1 IMG_1.jpg (geo, Canon, face of person 1), 2 clip.mp4 (video), 3 "50% off.png"
//             (undated)
//   folder 2: 4 500.jpg (starred, tag "beach", ignored face), 5 a_b.jpg (stale face scan),
//             6 axb.jpg (face of person 2, accepted "dog"), 17 "hi!_there.jpg"
//   folder 3: 7 off.jpg (unmanaged)
//   folder 4: duplicates of 1: 8 plain (dated 2018), 9 starred, 10 rotated, 11 edited, 12 tagged,
//             13 with edit history, 14 accepted current automatic tag, 15 accepted tag of a stale
//             scan, 16 suggested tag of a current scan
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_.exec(
        "INSERT INTO folder (id, path, name, sort_key, managed) VALUES"
        " (1, '/p/2019 beach', '2019 beach', 'b', 1), (2, '/p/city', 'city', 'b', 1),"
        " (3, '/p/off', 'off', '0', 0), (4, '/p/dups', 'dups', 'a', 1);");
    const auto media = [&](int id, int folder, const std::string& name, int kind, int size,
                           std::optional<std::int64_t> taken, const std::string& extra_cols = "",
                           const std::string& extra_vals = "") {
      lib_.exec("INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height, taken_at" +
                extra_cols + ") VALUES (" + std::to_string(id) + ", " + std::to_string(folder) + ", '" + name +
                "', " + std::to_string(kind) + ", " + std::to_string(size) + ", 1000, 40, 30, " +
                (taken ? std::to_string(*taken) : "NULL") + extra_vals + ");");
    };
    media(1, 1, "IMG_1.jpg", 0, 300, kJul1, ", lat, lon, camera, color", ", 35.5, 139.5, 'Canon', 1193046");
    media(2, 1, "clip.mp4", 1, 900, kJul2);
    media(3, 1, "50% off.png", 0, 100, std::nullopt);
    media(4, 2, "500.jpg", 0, 500, kJan5, ", star, rating", ", 1, 3");
    media(5, 2, "a_b.jpg", 0, 500, kJan6);
    media(6, 2, "axb.jpg", 0, 200, kFeb1);
    media(17, 2, "hi!_there.jpg", 0, 50, std::nullopt);
    media(7, 3, "off.jpg", 0, 10, kJul1);
    media(8, 4, "dup.jpg", 0, 300, k2018, ", duplicate_of", ", 1");
    media(9, 4, "dup-star.jpg", 0, 300, std::nullopt, ", duplicate_of, star, rating", ", 1, 1, 1");
    media(10, 4, "dup-rot.jpg", 0, 300, std::nullopt, ", duplicate_of, rotate", ", 1, 90");
    media(11, 4, "dup-edit.jpg", 0, 300, std::nullopt, ", duplicate_of, edit", ", 1, '{\"e\":1}'");
    media(12, 4, "dup-tag.jpg", 0, 300, std::nullopt, ", duplicate_of", ", 1");
    media(13, 4, "dup-hist.jpg", 0, 300, std::nullopt, ", duplicate_of", ", 1");
    media(14, 4, "dup-auto.jpg", 0, 300, std::nullopt, ", duplicate_of", ", 1");
    media(15, 4, "dup-stale.jpg", 0, 300, std::nullopt, ", duplicate_of", ", 1");
    media(16, 4, "dup-sugg.jpg", 0, 300, std::nullopt, ", duplicate_of", ", 1");
    lib_.exec(
        "INSERT INTO tag (media_id, name) VALUES (4, 'beach'), (12, 'keep');"
        "INSERT INTO edit_history (media_id, cur, past, future) VALUES (13, NULL, '[]', '[]');"
        // Automatic-tag scans: current for 6, 14 and 16; 15's scan saw another size.
        "INSERT INTO auto_tag_scan (media_id, size, mtime_ns, model_key, vocab_rev, state) VALUES"
        " (6, 200, 1000000000000, 'm', 6, 'complete'), (14, 300, 1000000000000, 'm', 6, 'complete'),"
        " (15, 999, 1000000000000, 'm', 6, 'complete'), (16, 300, 1000000000000, 'm', 6, 'complete');"
        "INSERT INTO auto_tag (media_id, concept_id, score, status) VALUES"
        " (6, 'dog', 0.9, 'accepted'), (14, 'cat', 0.8, 'accepted'), (15, 'cat', 0.8, 'accepted'),"
        " (16, 'cat', 0.8, 'suggested');"
        "INSERT INTO person (id, person_key, name) VALUES (1, 'k1', 'Ann'), (2, 'k2', NULL);"
        // Face scans: current for 1, 4 and 6; 5's scan saw another size.
        "INSERT INTO face_scan (media_id, size, mtime_ns, detected, model_rev) VALUES"
        " (1, 300, 1000000000000, 1, 1), (4, 500, 1000000000000, 1, 1),"
        " (5, 1, 1000000000000, 1, 1), (6, 200, 1000000000000, 1, 1);"
        "INSERT INTO face (media_id, person_id, x, y, w, h, embedding, ignored) VALUES"
        " (1, 1, 0, 0, 1, 1, x'', 0), (4, 1, 0, 0, 1, 1, x'', 1), (5, 2, 0, 0, 1, 1, x'', 0),"
        " (6, 2, 0, 0, 1, 1, x'', 0);");
  }

  std::vector<std::int64_t> grid_ids(const ListingQuery& query) {
    auto listing = query_grid_listing(lib_.conn(), query, concepts_);
    EXPECT_TRUE(listing.has_value()) << (listing ? "" : listing.error().text());
    std::vector<std::int64_t> ids;
    if (listing) {
      for (const GridRow& row : listing->rows) ids.push_back(row.id);
    }
    return ids;
  }

  // Stores a current thumbnail of `id` in thumbs.db, which lets a video into the listings.
  void current_thumbnail(std::int64_t id) {
    auto thumbs = open_thumbs_db(lib_.paths().thumbs_db);
    ASSERT_TRUE(thumbs) << thumbs.error().text();
    ASSERT_TRUE(thumbs->execute_batch("INSERT INTO thumb (media_id, rev, data) VALUES (" + std::to_string(id) +
                                      ", 2, x'00');"));
  }

  catalogtest::TempLibrary lib_;
  std::vector<Concept> concepts_ = catalogtest::test_concepts();
};

using Ids = std::vector<std::int64_t>;

TEST_F(ListingTest, OrdersFoldersByKeyThenIdAndMediaByTheChosenColumn) {
  const Ids visible_dups = {9, 10, 11, 12, 13, 14};
  const auto with = [&](Ids tail) {
    Ids all = visible_dups;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const struct {
    MediaSort sort;
    bool reverse;
    Ids ids;
  } cases[] = {
      // Undated rows come first ascending and last descending; ties fall to the id, ascending.
      {MediaSort::taken_at, false, with({3, 1, 2, 17, 4, 5, 6})},
      {MediaSort::taken_at, true, with({2, 1, 3, 6, 5, 4, 17})},
      // File names without regard to ASCII case: "50% off" < "clip" < "IMG_1".
      {MediaSort::filename, false, {14, 11, 13, 10, 9, 12, 3, 2, 1, 4, 5, 6, 17}},
      {MediaSort::filename, true, {12, 9, 10, 13, 11, 14, 1, 2, 3, 17, 6, 5, 4}},
      // Equal sizes (4 and 5) stay in ascending id order in both directions.
      {MediaSort::size, false, with({3, 1, 2, 17, 6, 4, 5})},
      {MediaSort::size, true, with({2, 1, 3, 4, 5, 6, 17})},
  };
  for (const auto& c : cases) {
    ListingQuery query;
    query.media_sort = c.sort;
    query.reverse_sort = c.reverse;
    EXPECT_EQ(grid_ids(query), c.ids) << static_cast<int>(c.sort) << " reverse " << c.reverse;
  }
}

TEST_F(ListingTest, EachFilterNarrowsTheGrid) {
  const auto q = [](auto set) {
    ListingQuery query;
    set(query);
    return query;
  };
  const struct {
    const char* name;
    ListingQuery query;
    Ids ids;
  } cases[] = {
      {"star", q([](ListingQuery& x) { x.star = true; }), {9, 4}},
      {"video", q([](ListingQuery& x) { x.video = true; }), {2}},
      {"photos_only",
       q([](ListingQuery& x) { x.photos_only = true; }),
       {9, 10, 11, 12, 13, 14, 3, 1, 17, 4, 5, 6}},
      {"video and photos_only", q([](ListingQuery& x) { x.video = x.photos_only = true; }), {}},
      {"geo", q([](ListingQuery& x) { x.geo = true; }), {1}},
      // Ignored faces and faces of a stale scan do not count.
      {"person 1", q([](ListingQuery& x) { x.person_id = 1; }), {1}},
      {"person 2", q([](ListingQuery& x) { x.person_id = 2; }), {6}},
      {"has_faces", q([](ListingQuery& x) { x.has_faces = true; }), {1, 6}},
      {"from", q([](ListingQuery& x) { x.from = kJul2; }), {2, 4, 5, 6}},
      {"to is exclusive", q([](ListingQuery& x) { x.to = kJan5; }), {1, 2}},
      {"from and to", q([](ListingQuery& x) { x.from = kJul1, x.to = kJul2; }), {1}},
      {"mp4 disabled",
       q([](ListingQuery& x) { x.disabled_extensions = {"mp4"}; }),
       {9, 10, 11, 12, 13, 14, 3, 1, 17, 4, 5, 6}},
      {"several filters with numbered values",
       q([](ListingQuery& x) {
         x.person_id = 2, x.from = kJan5, x.disabled_extensions = {"png", "mp4"}, x.text = "jpg";
       }),
       {6}},
  };
  for (const auto& c : cases) EXPECT_EQ(grid_ids(c.query), c.ids) << c.name;
}

TEST_F(ListingTest, UnknownOrUpperCaseDisabledExtensionsAddNoClause) {
  ListingQuery plain;
  ListingQuery ignored;
  ignored.disabled_extensions = {"MP4", "jpg", "exe"};
  EXPECT_EQ(grid_ids(ignored), grid_ids(plain));

  std::string sql;
  SqlParams params;
  const std::vector<std::string> disabled = {"MP4", "mp4", "jpg", "m2ts"};
  build_extension_filter(sql, params, disabled);
  EXPECT_EQ(sql, " AND LOWER(m.filename) NOT GLOB ?1 AND LOWER(m.filename) NOT GLOB ?2");
  EXPECT_EQ(params, (SqlParams{std::string("*.mp4"), std::string("*.m2ts")}));
}

TEST_F(ListingTest, DuplicatesShowOnlyWhenMarkedOrRequested) {
  ListingQuery query;
  const Ids base = grid_ids(query);
  EXPECT_EQ(std::count(base.begin(), base.end(), 8), 0);   // plain duplicate
  EXPECT_EQ(std::count(base.begin(), base.end(), 15), 0);  // accepted tag of a stale scan
  EXPECT_EQ(std::count(base.begin(), base.end(), 16), 0);  // only a suggested tag

  for (const std::int64_t none : {std::int64_t{0}, std::int64_t{-1}}) {
    query.include_media_id = none;
    EXPECT_EQ(grid_ids(query), base);
  }
  query.include_media_id = 8;
  EXPECT_EQ(grid_ids(query), (Ids{9, 10, 11, 12, 13, 14, 8, 3, 1, 2, 17, 4, 5, 6}));
  // Filters still apply to the requested media.
  query.video = true;
  EXPECT_EQ(grid_ids(query), (Ids{2}));
}

TEST_F(ListingTest, TextWordsMatchLiterallyAndAllMustMatch) {
  const struct {
    const char* text;
    Ids ids;
  } cases[] = {
      // "beach" matches folder 1's name and media 4's tag; "2019" only folder 1.
      {"beach 2019", {3, 1, 2}},
      {"  beach  ", {3, 1, 2, 4}},
      {"50%", {3}},    // not 500.jpg
      {"a_b", {5}},    // not axb.jpg
      {"!_", {17}},    // "!" is escaped too: not a_b.jpg
      {"img", {1}},    // ASCII letters match without regard to case
      {"canon", {1}},  // the camera
      {"keep", {12}},  // a tag of a duplicate
      {"city", {17, 4, 5, 6}},
      {"nothing-like-this", {}},
      {"   ", {9, 10, 11, 12, 13, 14, 3, 1, 2, 17, 4, 5, 6}},  // no words: no clause
  };
  for (const auto& c : cases) {
    ListingQuery query;
    query.text = c.text;
    EXPECT_EQ(grid_ids(query), c.ids) << c.text;
  }
}

TEST_F(ListingTest, WordsMatchAcceptedAutomaticTagsThroughConceptNames) {
  const struct {
    const char* text;
    Ids ids;
  } cases[] = {
      {"犬", {6}},     // the Japanese name
      {"DOG", {6}},    // lower-cased before matching the English name
      {"いぬ", {6}},   // an alias
      {"cani", {6}},   // a part of an alias
      {"ねこ", {14}},  // 15 (stale scan) and 16 (suggested) never match
  };
  for (const auto& c : cases) {
    ListingQuery query;
    query.text = c.text;
    EXPECT_EQ(grid_ids(query), c.ids) << c.text;
  }

  // A word found in no concept name adds no automatic-tag test and no parameter.
  SqlParams params;
  EXPECT_EQ(build_text_filter(params, "zzz", concepts_), "");
  EXPECT_TRUE(params.empty());
  params = {std::int64_t{-1}};
  const std::string part = build_text_filter(params, "A", concepts_);  // beach, cat, canine
  EXPECT_NE(part.find("a.concept_id IN (?2,?3,?4))"), std::string::npos) << part;
  EXPECT_EQ(params, (SqlParams{std::int64_t{-1}, std::string("beach"), std::string("cat"), std::string("dog")}));
}

TEST(LikePattern, EscapesTheEscapeCharacterFirst) {
  const struct {
    const char* word;
    const char* pattern;
  } cases[] = {
      {"beach", "%beach%"}, {"50%", "%50!%%"},   {"a_b", "%a!_b%"},
      {"a!b", "%a!!b%"},    {"!%_", "%!!!%!_%"}, {"", "%%"},
  };
  for (const auto& c : cases) EXPECT_EQ(like_pattern_for_word(c.word), c.pattern) << c.word;
}

TEST_F(ListingTest, RowsCarryTheirConvertedColumnsAndFolderGroups) {
  auto listing = query_grid_listing(lib_.conn(), ListingQuery{}, concepts_);
  ASSERT_TRUE(listing.has_value()) << listing.error().text();
  const auto row = [&](std::int64_t id) {
    for (const GridRow& r : listing->rows) {
      if (r.id == id) return r;
    }
    return GridRow{};
  };
  EXPECT_EQ(row(1), (GridRow{1, 1, 40, 30, 1193046, 0, false, 0, 0, std::nullopt}));
  EXPECT_EQ(row(2).color, 0x808080u);  // unknown colour is mid grey
  EXPECT_EQ(row(2).kind, 1);
  EXPECT_EQ(row(4), (GridRow{4, 2, 40, 30, 0x808080, 0, true, 3, 0, std::nullopt}));
  EXPECT_EQ(row(10).rotate, 90);
  EXPECT_EQ(row(11).edit, std::optional<std::string>("{\"e\":1}"));

  // Folder 4's earliest capture is that of its hidden plain duplicate.
  EXPECT_EQ(listing->folders, (std::vector<Folder>{
                                  {4, "dups", 6, k2018},
                                  {1, "2019 beach", 3, kJul1},
                                  {2, "city", 4, kJan5},
                              }));

  // A folder without visible rows forms no group.
  ListingQuery videos;
  videos.video = true;
  auto only_videos = query_grid_listing(lib_.conn(), videos, concepts_);
  ASSERT_TRUE(only_videos.has_value());
  EXPECT_EQ(only_videos->folders, (std::vector<Folder>{{1, "2019 beach", 1, kJul1}}));
}

TEST_F(ListingTest, RatingIsClampedAndStarFollowsIt) {
  // The CHECK constraint keeps ratings in 0..5; a file from elsewhere may not have one.
  lib_.exec(
      "PRAGMA ignore_check_constraints = ON; UPDATE media SET rating = 9, star = 0 WHERE id = 5;"
      " UPDATE media SET rating = -2, star = 1 WHERE id = 6;");
  auto listing = query_grid_listing(lib_.conn(), ListingQuery{}, concepts_);
  ASSERT_TRUE(listing.has_value());
  for (const GridRow& r : listing->rows) {
    if (r.id == 5) {
      EXPECT_TRUE(r.star && r.rating == 5);
    }
    if (r.id == 6) {
      EXPECT_TRUE(!r.star && r.rating == 0);
    }
  }
}

TEST_F(ListingTest, AValueThatDoesNotFitItsFieldFailsTheWholeListing) {
  const char* updates[] = {
      "UPDATE media SET width = -1 WHERE id = 1",   "UPDATE media SET height = 4294967296 WHERE id = 1",
      "UPDATE media SET kind = 256 WHERE id = 1",   "UPDATE media SET rotate = 65536 WHERE id = 1",
      "UPDATE media SET color = -5 WHERE id = 1",   "UPDATE media SET width = 'wide' WHERE id = 1",
      "UPDATE media SET height = 2.5 WHERE id = 1",
  };
  for (const char* update : updates) {
    lib_.exec("SAVEPOINT s; " + std::string(update) + ";");
    auto listing = query_grid_listing(lib_.conn(), ListingQuery{}, concepts_);
    ASSERT_FALSE(listing.has_value()) << update;
    EXPECT_EQ(listing.error().kind, DbErrorKind::Sqlite) << update;
    EXPECT_FALSE(listing.error().text().empty()) << update;
    lib_.exec("ROLLBACK TO s; RELEASE s;");
  }
}

TEST_F(ListingTest, TimelineCountsVisibleDatedMediaPerMonthNewestFirst) {
  current_thumbnail(2);  // the video is listed
  const auto timeline = [&](const ListingQuery& query) {
    auto buckets = query_timeline(lib_.conn(), lib_.paths().thumbs_db, query, concepts_);
    EXPECT_TRUE(buckets.has_value()) << (buckets ? "" : buckets.error().text());
    return buckets ? *buckets : std::vector<TimelineBucket>{};
  };
  using B = std::vector<TimelineBucket>;
  const B all = {{2020, 2, 1, 0}, {2020, 1, 2, 0}, {2019, 7, 1, 1}};
  EXPECT_EQ(timeline(ListingQuery{}), all);

  ListingQuery range;  // the timeline ignores from and to
  range.from = kJan5;
  range.to = kJan6;
  EXPECT_EQ(timeline(range), all);

  ListingQuery video;
  video.video = true;
  EXPECT_EQ(timeline(video), (B{{2019, 7, 0, 1}}));

  ListingQuery with_dup;
  with_dup.include_media_id = 8;
  with_dup.text = "jpg";
  EXPECT_EQ(timeline(with_dup), (B{{2020, 2, 1, 0}, {2020, 1, 2, 0}, {2019, 7, 1, 0}, {2018, 1, 1, 0}}));

  ListingQuery no_mp4;
  no_mp4.disabled_extensions = {"mp4"};
  EXPECT_EQ(timeline(no_mp4), (B{{2020, 2, 1, 0}, {2020, 1, 2, 0}, {2019, 7, 1, 0}}));
}

TEST_F(ListingTest, ACaptureTimeBeyondYear9999CountsAsUndatedInTheTimeline) {
  lib_.exec("UPDATE media SET taken_at = 253402300800000 WHERE id = 3;");
  current_thumbnail(2);
  auto buckets = query_timeline(lib_.conn(), lib_.paths().thumbs_db, ListingQuery{}, concepts_);
  ASSERT_TRUE(buckets.has_value()) << buckets.error().text();
  EXPECT_EQ(*buckets, (std::vector<TimelineBucket>{{2020, 2, 1, 0}, {2020, 1, 2, 0}, {2019, 7, 1, 1}}));
}

TEST_F(ListingTest, ListingsRunOnAReadOnlyConnection) {
  auto ro = open_library_db_readonly(lib_.paths().library_db);
  ASSERT_TRUE(ro.has_value()) << ro.error().text();
  auto listing = query_grid_listing(*ro, ListingQuery{}, concepts_);
  ASSERT_TRUE(listing.has_value()) << listing.error().text();
  EXPECT_EQ(listing->rows.size(), 13u);
  // The same filter twice reuses the cached statement and gives the same rows.
  auto again = query_grid_listing(*ro, ListingQuery{}, concepts_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->rows, listing->rows);
}

}  // namespace
}  // namespace torvel
