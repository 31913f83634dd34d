// The grid reply's bytes: the empty reply, padding for every folder-JSON length, the aspect and
// flag of each kind of row, video visibility by thumbnail revision with the regrouping it causes,
// and the thumbnail lookup's batch boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "library/catalog/grid_reply.h"
#include "library/catalog/listed_videos.h"
#include "library/catalog/tests/catalog_fixture.h"
#include "library/db/open.h"

namespace torvel {
namespace {

// Checks the grid reply at two levels. The plain tests build rows in memory, encode them and
// compare bytes or decoded fields. The GridBuild tests fill a temporary library and a thumbnail
// database, then run the whole listing and the timeline over them. There a video counts as listed
// only when its thumbnail has revision 2 or higher, so each test sets revisions with thumb()
// before it asks for a grid.
GridRow photo(std::int64_t id, std::uint32_t w, std::uint32_t h) {
  GridRow r;
  r.id = id;
  r.folder_id = 1;
  r.width = w;
  r.height = h;
  r.color = 0x808080;
  return r;
}

std::vector<std::uint8_t> records_of(std::span<const GridRow> rows) {
  std::vector<std::uint8_t> records;
  for (const GridRow& row : rows) append_grid_record(records, row);
  return records;
}

TEST(GridReply, EmptyListingIsEightBytes) {
  // The length 2 comes first as four little-endian bytes, then the two characters of the JSON,
  // then two zeros that bring 6 bytes up to 8.
  EXPECT_EQ(encode_grid_reply({}, {}), (std::vector<std::uint8_t>{2, 0, 0, 0, '[', ']', 0, 0}));
}

TEST(GridReply, FolderJsonIsPaddedToFourAndRecordsFollow) {
  // Names of 1..4 bytes walk L through every remainder, including 4 + L already aligned.
  for (std::string name : {"a", "ab", "abc", "abcd"}) {
    const Folder folder{7, name, 1, std::nullopt};
    const std::vector<GridRow> rows = {photo(5, 4, 3)};
    const auto bytes = encode_grid_reply(std::span(&folder, 1), records_of(rows));
    const std::string json = "[{\"id\":7,\"name\":\"" + name + "\",\"count\":1,\"taken_at\":null}]";
    // Rounds the end of the JSON up to a multiple of four. For "a" the JSON has 47 bytes, so 51
    // becomes 52 with one zero; for "ab" it has 48 and 52 needs none; "abc" needs three and "abcd"
    // two.
    const std::size_t records = (4 + json.size() + 3) / 4 * 4;
    ASSERT_EQ(bytes.size(), records + 12) << name;
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 4 + json.size()), json);
    for (std::size_t i = 4 + json.size(); i < records; ++i) EXPECT_EQ(bytes[i], 0) << name;
    // The record opens with its id, low byte first, so 5 stands right at the computed offset.
    EXPECT_EQ(bytes[records], 5);
    auto decoded = decode_grid_reply(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->folder_json, json);
    ASSERT_EQ(decoded->records.size(), 1u);
  }
  // Quotes in a name must be escaped, characters outside ASCII stay as UTF-8, and a missing date
  // is written as null.
  const std::vector<Folder> two = {{1, "写真 \"q\"", 3, 1700000000000}, {2, "b", 1, std::nullopt}};
  EXPECT_EQ(serialize_folder_groups(two),
            "[{\"id\":1,\"name\":\"写真 \\\"q\\\"\",\"count\":3,\"taken_at\":1700000000000},"
            "{\"id\":2,\"name\":\"b\",\"count\":1,\"taken_at\":null}]");
}

// Turns are whole quarters modulo four: 450 / 90 is 5, which leaves 1, while 45 gives 0. An odd
// turn swaps the sides, so 4000 by 3000 becomes 0.75. A crop holds two corners, and one without
// positive height leaves the aspect alone, yet the edit bit is still set because it follows the
// stored text. A video never sets that bit in these cases.
TEST(GridReply, AspectAndFlagsOfEachKindOfRow) {
  struct Case {
    const char* what;
    std::uint32_t w, h;
    std::uint16_t rotate;
    std::optional<std::string> edit;
    std::uint8_t kind;
    float aspect;
    std::uint32_t turns;
    bool edit_bit;
  } cases[] = {
      {"plain", 4000, 3000, 0, std::nullopt, 0, 4000.0f / 3000.0f, 0, false},
      {"rotate 90", 4000, 3000, 90, std::nullopt, 0, 0.75f, 1, false},
      {"rotate 180", 4000, 3000, 180, std::nullopt, 0, 4000.0f / 3000.0f, 2, false},
      {"rotate 450", 4000, 3000, 450, std::nullopt, 0, 0.75f, 1, false},
      {"rotate 45", 4000, 3000, 45, std::nullopt, 0, 4000.0f / 3000.0f, 0, false},
      {"no height", 4000, 0, 0, std::nullopt, 0, 4.0f / 3.0f, 0, false},
      {"half crop", 4000, 3000, 0, R"({"crop":[0,0,0.5,1]})", 0, 4000.0f / 3000.0f * 0.5f, 0, true},
      {"unreadable edit", 4000, 3000, 0, "not json", 0, 4000.0f / 3000.0f, 0, true},
      {"flat crop left out", 4000, 3000, 0, R"({"crop":[0,0.5,1,0.5]})", 0, 4000.0f / 3000.0f, 0, true},
      {"reversed crop left out", 4000, 3000, 0, R"({"crop":[0,1,1,0]})", 0, 4000.0f / 3000.0f, 0, true},
      {"video with edit", 1920, 1080, 0, "{}", 1, 1920.0f / 1080.0f, 0, false},
  };
  for (const Case& c : cases) {
    GridRow r = photo(1, c.w, c.h);
    r.rotate = c.rotate;
    r.edit = c.edit;
    r.kind = c.kind;
    // This comparison is exact, so the expected values are worked out in float with the same
    // steps; a double or a rounded literal could differ in the last bit.
    EXPECT_EQ(grid_aspect(r), c.aspect) << c.what;
    const std::uint32_t flags = grid_flags(r);
    EXPECT_EQ((flags >> 26) & 3u, c.turns) << c.what;
    EXPECT_EQ((flags >> 28) & 1u, c.edit_bit ? 1u : 0u) << c.what;
    EXPECT_EQ((flags >> 24) & 1u, c.kind) << c.what;
  }
  EXPECT_FLOAT_EQ(grid_aspect(photo(1, 4000, 3000)), 1.3333334f);

  // Each value tests an edge of its field: the id keeps its low 32 bits, so 4294967305 becomes 9,
  // the colour loses its top byte FF, and rating 5 fills the three bits from 29 up.
  GridRow r = photo(4294967296 + 9, 4, 3);
  r.color = 0xFF123456;
  r.star = true;
  r.rating = 5;
  const auto bytes = encode_grid_reply({}, records_of(std::span(&r, 1)));
  auto decoded = decode_grid_reply(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->records[0].id, 9u);
  EXPECT_EQ(decoded->records[0].flags, 0x123456u | 1u << 25 | 5u << 29);
}

class GridBuild : public ::testing::Test {
 protected:
  // No thumbnail rows are added here, so all three videos start unlisted. Folder 3 holds nothing
  // but a video, which lets a test see its whole group vanish.
  void SetUp() override {
    auto thumbs = open_thumbs_db(lib_.paths().thumbs_db);
    ASSERT_TRUE(thumbs) << thumbs.error().text();
    thumbs_ = std::move(*thumbs);
    lib_.exec(
        "INSERT INTO folder (id, path, name, sort_key, managed) VALUES"
        " (1, '/p/a', 'a', 'a', 1), (2, '/p/b', 'b', 'b', 1), (3, '/p/c', 'c', 'c', 1);"
        "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height, taken_at) VALUES"
        " (1, 1, 'p1.jpg', 0, 1, 1, 40, 30, 100), (2, 1, 'v2.mp4', 1, 2, 1, 40, 30, 200),"
        " (3, 2, 'v3.mp4', 1, 3, 1, 40, 30, 50), (4, 2, 'p4.jpg', 0, 4, 1, 40, 30, 300),"
        " (5, 3, 'v5.mp4', 1, 5, 1, 40, 30, 400);");
  }
  // Replacing the row lets a test call this twice for one id to move its thumbnail to another
  // revision.
  void thumb(std::int64_t id, int rev) {
    ASSERT_TRUE(thumbs_.execute_batch("INSERT OR REPLACE INTO thumb (media_id, rev, data) VALUES (" +
                                      std::to_string(id) + ", " + std::to_string(rev) + ", x'00');"));
  }
  // The reply is built from the paths, not from the fixture's open connections, so it sees only
  // what those have committed. A failed build returns an empty pair, as there are no bytes to
  // decode.
  std::pair<std::string, std::vector<std::uint32_t>> grid(const ListingQuery& q = {}) {
    auto bytes = build_grid_reply(lib_.paths(), q, {});
    EXPECT_TRUE(bytes) << bytes.error().text();
    if (!bytes) return {};
    auto decoded = decode_grid_reply(*bytes);
    EXPECT_TRUE(decoded);
    std::vector<std::uint32_t> ids;
    for (const auto& r : decoded->records) ids.push_back(r.id);
    return {decoded->folder_json, ids};
  }

  // Members are destroyed in reverse order, so the thumbnail connection closes before the library
  // removes its folder.
  catalogtest::TempLibrary lib_;
  Connection thumbs_;
};

TEST_F(GridBuild, VideosAppearOnceTheirThumbnailHasRevisionTwo) {
  // No video thumbnail: folder c (videos only) has no group, b counts its photo only.
  thumb(2, 1);
  // Folder b keeps the date 50, which belongs to the unlisted video 3: hidden videos leave the
  // count but not the group's date.
  EXPECT_EQ(grid(), (std::pair<std::string, std::vector<std::uint32_t>>{
                        "[{\"id\":1,\"name\":\"a\",\"count\":1,\"taken_at\":100},"
                        "{\"id\":2,\"name\":\"b\",\"count\":1,\"taken_at\":50}]",
                        {1, 4}}));
  thumb(2, 2);
  // Revision 3 shows that the test is a minimum and not a match with 2.
  thumb(5, 3);
  EXPECT_EQ(grid(), (std::pair<std::string, std::vector<std::uint32_t>>{
                        "[{\"id\":1,\"name\":\"a\",\"count\":2,\"taken_at\":100},"
                        "{\"id\":2,\"name\":\"b\",\"count\":1,\"taken_at\":50},"
                        "{\"id\":3,\"name\":\"c\",\"count\":1,\"taken_at\":400}]",
                        {1, 2, 4, 5}}));
  ListingQuery videos;
  videos.video = true;
  EXPECT_EQ(grid(videos).second, (std::vector<std::uint32_t>{2, 5}));
  ListingQuery by_size;
  by_size.media_sort = MediaSort::size;
  by_size.reverse_sort = true;
  // Sizes equal ids here, so the reversed order puts 2 before 1 inside folder a, while the folders
  // themselves stay in their order.
  EXPECT_EQ(grid(by_size).second, (std::vector<std::uint32_t>{2, 1, 4, 5}));
}

// The timeline counts a video only where the grid lists it, so the month counts add up to the
// grid's items (all of this catalogue's media are dated, in January 1970).
TEST_F(GridBuild, TimelineCountsTheItemsTheGridLists) {
  const auto agree = [&](const ListingQuery& q, const std::vector<TimelineBucket>& want) {
    auto timeline = query_timeline(lib_.conn(), lib_.paths().thumbs_db, q, {});
    ASSERT_TRUE(timeline) << timeline.error().text();
    EXPECT_EQ(*timeline, want);
    std::size_t counted = 0;
    for (const TimelineBucket& b : *timeline) counted += b.photos + b.videos;
    // The grid is asked with the same query, so a rule changed in only one of the two shows up as
    // a different total.
    EXPECT_EQ(counted, grid(q).second.size());
  };
  ListingQuery videos;
  videos.video = true;
  thumb(2, 1);  // a quick thumbnail only: the video is not listed yet
  agree({}, {{1970, 1, 2, 0}});
  agree(videos, {});  // a month of unlisted videos has no bucket
  thumb(2, 2);
  thumb(5, 3);
  agree({}, {{1970, 1, 2, 2}});
  agree(videos, {{1970, 1, 0, 2}});
}

TEST_F(GridBuild, PhotoOnlyListingNeedsNoThumbnailDatabase) {
  ListingQuery photos;
  photos.photos_only = true;
  // The fixture's own connection is closed before its file is deleted.
  thumbs_ = Connection();
  std::filesystem::remove(lib_.paths().thumbs_db);
  EXPECT_EQ(grid(photos).second, (std::vector<std::uint32_t>{1, 4}));
  auto failed = build_grid_reply(lib_.paths(), ListingQuery{}, {});
  EXPECT_FALSE(failed);  // a video is listed and thumbs.db is gone
  auto photo_months = query_timeline(lib_.conn(), lib_.paths().thumbs_db, photos, {});
  ASSERT_TRUE(photo_months) << photo_months.error().text();
  EXPECT_EQ(*photo_months, (std::vector<TimelineBucket>{{1970, 1, 2, 0}}));
  EXPECT_FALSE(query_timeline(lib_.conn(), lib_.paths().thumbs_db, ListingQuery{}, {}));
}

TEST_F(GridBuild, ThumbnailLookupCrossesTheBatchBoundary) {
  std::vector<std::int64_t> ids;
  // These are 401 ids, one more than a batch of 400, so the last one needs a second statement.
  for (std::int64_t id = 1000; id < 1401; ++id) {
    ids.push_back(id);
    if (id % 2 == 0 || id == 1400) thumb(id, 2);
  }
  thumb(1399, 1);  // too old
  auto found = videos_with_current_thumbnails(thumbs_, ids);
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_EQ(found->size(), ids.size());
  // The even ids from 1000 to 1400 make 201. Answers stand at the position of their id, so index
  // 399 is id 1399, whose revision 1 must read as false just before the boundary.
  EXPECT_EQ(std::count(found->begin(), found->end(), true), 201);
  EXPECT_TRUE(found->back());   // 1400, alone in the second statement
  EXPECT_FALSE((*found)[399]);  // 1399
  EXPECT_TRUE((*found)[398]);   // 1398
}

}  // namespace
}  // namespace torvel
