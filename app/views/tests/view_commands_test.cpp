// The view commands through the application's dispatcher on a small library: the filter's two
// forms and every reading failure with its exact text, and the answers of grid, folders and
// timeline under a filter and the options' sort and formats.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/command_dispatch.h"
#include "app/options/options_service.h"
#include "app/views/filter_arg_reader.h"
#include "library/catalog/grid_reply.h"
#include "library/db/open.h"
#include "library/options/app_options.h"
#include "app/commands/tests/test_app.h"
#include "platform/shell/headless_shell.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs two tables through filter_arg_from_json: accepted texts must give an equal FilterArg,
// rejected ones the exact reason. The array form is positional, with `star` first, `text` fifth,
// then `from`, `to`, `person_id` and `include_media_id`. A short array leaves the rest at their
// defaults, an unknown key is ignored, and null counts as absent for `from` but is an error for
// `star` and `text`.
TEST(FilterArgReader, ObjectAndPositionalFormsAndTheirFailures) {
  FilterArg star;
  star.star = true;
  FilterArg full;
  full.star = full.video = full.photos_only = full.geo = full.has_faces = true;
  full.text = "a b";
  full.from = -5;
  full.to = 9223372036854775807;
  full.person_id = 3;
  full.include_media_id = 4;
  struct Ok {
    const char* json;
    FilterArg expected;
  } oks[] = {
      {"{}", FilterArg{}},
      {R"({"from":null,"unknown":[1,2]})", FilterArg{}},
      {"[true]", star},
      {"[]", FilterArg{}},
      {R"({"star":true,"video":true,"photos_only":true,"geo":true,"text":"a b","from":-5,)"
       R"("to":9223372036854775807,"person_id":3,"include_media_id":4,"has_faces":true})",
       full},
      {R"([true,true,true,true,"a b",-5,9223372036854775807,3,4,true])", full},
  };
  for (const Ok& c : oks) {
    auto got = filter_arg_from_json(json::parse(c.json));
    ASSERT_TRUE(got) << c.json << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.json;
  }
  // The integer cases mark the edge of the range: 9223372036854775807 is accepted above, and one
  // more is refused as an invalid value. 1e3 is refused although it is whole, because the JSON
  // parser reads it as floating point.
  struct Bad {
    const char* json;
    const char* reason;
  } bads[] = {
      {R"({"star":null})", "field `star`: invalid type: expected a boolean, found null"},
      {R"({"geo":1})", "field `geo`: invalid type: expected a boolean, found the number 1"},
      {R"({"text":null})", "field `text`: invalid type: expected a string, found null"},
      {R"({"from":1.5})",
       "field `from`: invalid type (floating point): expected a signed 64-bit integer, found the number 1.5"},
      {R"({"from":1e3})",
       "field `from`: invalid type (floating point): expected a signed 64-bit integer, found the number 1000.0"},
      {R"({"from":9223372036854775808})",
       "field `from`: invalid value: expected a signed 64-bit integer, found the number 9223372036854775808"},
      {R"({"person_id":"3"})",
       "field `person_id`: invalid type: expected a signed 64-bit integer, found a string"},
      {"[1]", "field `star`: invalid type: expected a boolean, found the number 1"},
      {"[false,false,false,false,false,false,false,false,false,false,false]",
       "invalid length 11, expected at most 10 elements"},
      {R"("star")", "invalid type: expected the filter record (an object or an array), found a string"},
      {"true", "invalid type: expected the filter record (an object or an array), found the boolean true"},
  };
  for (const Bad& c : bads) {
    auto got = filter_arg_from_json(json::parse(c.json));
    ASSERT_FALSE(got) << c.json;
    EXPECT_EQ(got.error(), c.reason) << c.json;
  }
}

// Gives each test a fresh library of four media in two folders and an application started on a
// headless shell. Tests go through call(), which turns any answer into one string, so a single
// comparison covers the kind of answer, its content and its order.
class ViewCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time in separate directories.
    dir_ = fs::temp_directory_path() / ("torvel-views-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left, since the fixed ids
    // below would collide with existing rows.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const LibraryPaths paths = library_paths(dir_);
    auto lib = open_library_db(paths.library_db);
    ASSERT_TRUE(lib) << lib.error().text();
    // The three dates are midnight UTC on 1 July 2019, 1 August 2019 and 1 January 2020, so each
    // dated item has its own month. Media 4 has no date, to show how each listing treats undated
    // items.
    ASSERT_TRUE(lib->execute_batch(
        "INSERT INTO folder (id, path, name, sort_key, managed) VALUES"
        " (1, '/p/2019', '2019', 'a', 1), (2, '/p/trip', 'trip', 'b', 1);"
        "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height, taken_at, star, rating,"
        " rotate, color) VALUES"
        " (1, 1, 'b.jpg', 0, 10, 1, 4000, 3000, 1561939200000, 1, 4, 90, 1193046),"
        " (2, 1, 'a.mp4', 1, 20, 1, 1920, 1080, 1564617600000, 0, 0, 0, NULL),"
        " (3, 2, 'c.tif', 0, 30, 1, 30, 40, 1577836800000, 0, 0, 0, NULL),"
        " (4, 2, 'beach.jpg', 0, 40, 1, 30, 40, NULL, 0, 0, 0, NULL);"));
    auto thumbs = open_thumbs_db(paths.thumbs_db);
    ASSERT_TRUE(thumbs) << thumbs.error().text();
    // Only media 2, the video, gets a thumbnail row. The timeline query is given the thumbs
    // database as well, and the test below expects this video in August 2019.
    ASSERT_TRUE(thumbs->execute_batch("INSERT INTO thumb (media_id, rev, data) VALUES (2, 2, x'00');"));
    // Started last, so the application comes up on databases that already hold their rows.
    state_ = start_test_app(shell_, dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // "ok: JSON", "bytes: <decoded folders> <ids>" or "error: TEXT".
  std::string call(const std::string& name, CommandPayload payload = json::object()) {
    const CommandAnswer a = shell_.invoke_and_wait(name, std::move(payload));
    if (a.kind == CommandAnswer::Kind::Failure) return "error: " + a.text;
    if (a.kind == CommandAnswer::Kind::Json) return "ok: " + a.text;
    // An answer that is neither a failure nor JSON is taken as grid bytes. The ids keep the order
    // of the decoded records, which is how the tests check sorting.
    auto decoded = decode_grid_reply(a.bytes);
    if (!decoded) return "bad bytes: " + decoded.error();
    std::string ids;
    for (const auto& r : decoded->records) ids += " " + std::to_string(r.id);
    return "bytes: " + decoded->folder_json + ids;
  }

  fs::path dir_;
  HeadlessShell shell_;
  // Tests change or poison the options through this. It is declared after shell_, so this
  // reference is released before the shell is destroyed.
  std::shared_ptr<AppState> state_;
};

TEST_F(ViewCommands, ListingsFollowFilterSortAndFormats) {
  // Each folder's `taken_at` equals the lowest date among its media: 1561939200000 for 2019, not
  // the video's 1564617600000. The undated item in trip does not count.
  const std::string both = R"([{"id":1,"name":"2019","count":2,"taken_at":1561939200000},)"
                           R"({"id":2,"name":"trip","count":2,"taken_at":1577836800000}])";
  // Four ways to give no filter: no key, a null value, an empty object and a null payload. All
  // must list everything.
  for (CommandPayload none : {CommandPayload(json::object()), CommandPayload(json{{"filter", nullptr}}),
                              CommandPayload(json{{"filter", json::object()}}), CommandPayload(json())}) {
    EXPECT_EQ(call("grid", none), "bytes: " + both + " 1 2 4 3");  // undated first
    EXPECT_EQ(call("folders", none), "ok: " + both);
  }
  // Only beach.jpg matches, so the count drops to 1. The folder keeps 1577836800000 although media
  // 4 is undated, so `taken_at` describes the whole folder and not just the matches.
  EXPECT_EQ(call("grid", json{{"filter", {{"text", "bea"}}}}),
            R"(bytes: [{"id":2,"name":"trip","count":1,"taken_at":1577836800000}] 4)");
  EXPECT_EQ(call("grid", json{{"filter", json::array({true})}}),
            R"(bytes: [{"id":1,"name":"2019","count":1,"taken_at":1561939200000}] 1)");
  // Undated media 4 falls in no month, so the buckets add up to two photos and one video.
  EXPECT_EQ(call("timeline"), R"(ok: [{"year":2020,"month":1,"photos":1,"videos":0},)"
                              R"({"year":2019,"month":8,"photos":0,"videos":1},)"
                              R"({"year":2019,"month":7,"photos":1,"videos":0}])");
  // The timeline ignores the date range; the grid applies it.
  const json range = {{"filter", {{"from", 1564617600000}, {"to", 1577836800000}}}};
  // `from` is inclusive and `to` exclusive: media 2 lies exactly on `from` and is listed, media 3
  // exactly on `to` and is not. Undated media 4 is left out too.
  EXPECT_EQ(call("grid", range), R"(bytes: [{"id":1,"name":"2019","count":1,"taken_at":1561939200000}] 2)");
  // January 2020 still comes first although `to` would shut it out; comparing the first 30
  // characters is enough to show that.
  EXPECT_EQ(call("timeline", range).substr(0, 30), R"(ok: [{"year":2020,"month":1,"p)");

  // The options' sort (file name, reversed) and a switched-off format (TIFF).
  {
    // The block releases the options lock before the next call, because the grid command takes the
    // same lock.
    auto options = state_->options->current.lock();
    (**options).ui.media_sort = MediaSort::filename;
    (**options).ui.reverse_sort = true;
    (**options).formats.tiff = false;
  }
  // Reversed names put b.jpg (1) before a.mp4 (2), while the folders keep their order. c.tif
  // disappears and lowers trip's count to 1, yet the folder still shows that file's date.
  EXPECT_EQ(call("grid"), R"(bytes: [{"id":1,"name":"2019","count":2,"taken_at":1561939200000},)"
                          R"({"id":2,"name":"trip","count":1,"taken_at":1577836800000}] 1 2 4)");
}

TEST_F(ViewCommands, BadFiltersAnswerTheDispatcherTextsBeforeTouchingTheState) {
  const std::string prefix = "error: invalid args `filter` for command `";
  for (const char* name : {"grid", "folders", "timeline"}) {
    EXPECT_EQ(
        call(name, json{{"filter", "star"}}),
        prefix + name + "`: invalid type: expected the filter record (an object or an array), found a string");
    EXPECT_EQ(call(name, json{{"filter", {{"star", nullptr}}}}),
              prefix + name + "`: field `star`: invalid type: expected a boolean, found null");
    EXPECT_EQ(call(name, Bytes{1}), prefix + name + "`: command " + name +
                                        " expected a value for key filter but the IPC call used a bytes payload");
  }
  // With the lock poisoned, a valid call fails on the options, while a bad filter still gets its
  // own error. That proves the filter is read first.
  state_->options->current.lock()->poison();
  EXPECT_EQ(call("grid"), "error: poisoned lock: another task failed inside");
  // rfind with position 0 tests only whether the answer starts with this text.
  EXPECT_EQ(call("grid", json{{"filter", 1}}).rfind(prefix + "grid`: invalid type", 0), 0u);
}

}  // namespace
}  // namespace torvel
