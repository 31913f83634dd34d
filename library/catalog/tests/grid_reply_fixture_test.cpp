// The grid reply the page's tests decode: a few rows that set every flags field (each colour
// byte, video, star, every quarter turn, a saved edit on photos and on a video, ratings 0 to 5) in
// two folder groups, written by the reply's own writer, must be byte for byte the fixture the page
// reads (ui/tests/fixtures/grid-reply.bin); read back here, the fixture gives the same fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "library/catalog/grid_reply.h"

namespace torvel {
namespace {

const std::filesystem::path kPageFixture =
    std::filesystem::path(TORVEL_SOURCE_DIR) / "ui/tests/fixtures/grid-reply.bin";

std::vector<std::uint8_t> page_fixture_reply() {
  std::vector<Folder> folders = {{1, "a", 3, 1700000000000}, {2, "写真", 3, std::nullopt}};
  // id, folder, width, height, colour, kind, star, rating, rotate, edit
  const GridRow rows[] = {
      {1, 1, 4000, 3000, 0x0a0b0c, 0, false, 0, 0, std::nullopt},
      {2, 1, 4000, 3000, 0x808080, 0, true, 1, 90, "{}"},
      {3, 1, 3000, 4000, 0xffffff, 0, true, 2, 180, R"({"crop":[0,0,0.5,1]})"},
      // The first row with another rating and turn, and a top colour byte the word drops.
      {4, 2, 4000, 3000, 0xff0a0b0c, 0, true, 3, 270, std::nullopt},
      {5, 2, 1920, 1080, 0x102030, 1, true, 4, 0, "{}"},
      {4294967296 + 6, 2, 0, 0, 0x000000, 1, true, 5, 450, std::nullopt},
  };
  std::vector<std::uint8_t> records;
  for (const GridRow& row : rows) append_grid_record(records, row);
  return encode_grid_reply(folders, std::move(records));
}

std::vector<std::uint8_t> read_page_fixture() {
  std::ifstream in(kPageFixture, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << kPageFixture;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(GridReplyPageFixture, WriterMakesTheFixtureThePageDecodes) {
  const std::vector<std::uint8_t> fixture = read_page_fixture();
  const std::vector<std::uint8_t> written = page_fixture_reply();
  if (written != fixture) {
    // A deliberate change of the reply replaces the fixture with these bytes, and the page's
    // decoder and its test change with it.
    const auto out = std::filesystem::path(TORVEL_BINARY_DIR) / "grid-reply.bin";
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(written.data()), written.size());
    FAIL() << "the writer's reply differs from " << kPageFixture << "; its bytes are in " << out;
  }
}

TEST(GridReplyPageFixture, FixtureReadsBackIntoEveryField) {
  auto json = grid_reply_to_json(read_page_fixture());
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(
      *json,
      R"({"folders":[{"id":1,"name":"a","count":3,"taken_at":1700000000000},)"
      R"({"id":2,"name":"写真","count":3,"taken_at":null}],"records":[)"
      R"({"id":1,"aspect":1.3333334,"color":"#0a0b0c","video":false,"star":false,"quarter_turns":0,"edited":false,"rating":0},)"
      R"({"id":2,"aspect":0.75,"color":"#808080","video":false,"star":true,"quarter_turns":1,"edited":true,"rating":1},)"
      R"({"id":3,"aspect":0.375,"color":"#ffffff","video":false,"star":true,"quarter_turns":2,"edited":true,"rating":2},)"
      R"({"id":4,"aspect":0.75,"color":"#0a0b0c","video":false,"star":true,"quarter_turns":3,"edited":false,"rating":3},)"
      R"({"id":5,"aspect":1.7777778,"color":"#102030","video":true,"star":true,"quarter_turns":0,"edited":false,"rating":4},)"
      R"({"id":6,"aspect":0.75,"color":"#000000","video":true,"star":true,"quarter_turns":1,"edited":false,"rating":5}]})");
}

}  // namespace
}  // namespace torvel
