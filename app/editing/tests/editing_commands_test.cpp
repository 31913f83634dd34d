// The editing commands through the dispatcher: their argument forms and failures, and their answers
// on a small library.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/command_dispatch.h"
#include "app/commands/tests/test_app.h"
#include "app/startup/startup.h"
#include "indexer/sidecar/sidecar_entries.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"
#include "library/options/app_options.h"
#include "platform/shell/headless_shell.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Two media rows in one folder, without the picture files themselves: these commands work on the
// records in the library and on the folder's sidecar, so no photo has to exist.
class EditingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(set_locale("en"));
    dir_ = fs::temp_directory_path() / ("torvel-editing-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "photos");
    auto lib = open_library_db(library_paths(dir_).library_db);
    ASSERT_TRUE(lib) << lib.error().text();
    ASSERT_TRUE(lib->execute_batch(
        "INSERT INTO folder (id, path, name, sort_key) VALUES (1, '" + (dir_ / "photos").string() +
        "', 'photos', '');"
        "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height) VALUES"
        " (1, 1, 'a.jpg', 0, 1, 1, 4, 3), (2, 1, 'b.jpg', 0, 1, 1, 4, 3);"));
    state_ = start_test_app(shell_, dir_);
  }
  // Goes back to Japanese so that the English chosen in SetUp does not stay on for later tests in
  // the same process.
  void TearDown() override {
    set_locale("ja");
    fs::remove_all(dir_);
  }

  std::string call(const std::string& name, json args) {
    const CommandAnswer a = shell_.invoke_and_wait(name, CommandPayload(std::move(args)));
    return (a.kind == CommandAnswer::Kind::Failure ? "error: " : "ok: ") + a.text;
  }

  fs::path dir_;
  HeadlessShell shell_;
  // Gives a test the paths the running application uses, so that it can take the library database
  // away from under it.
  std::shared_ptr<AppState> state_;
};

TEST_F(EditingCommands, EditTablesSanitizesFirstAndAnswersNullForNoChange) {
  EXPECT_EQ(call("edit_tables", {{"edit", json::object()}}), "ok: null");
  // An empty array is accepted as an edit too, with every field unset, and so gives null like the
  // empty object.
  EXPECT_EQ(call("edit_tables", {{"edit", json::array()}}), "ok: null");
  // Out of range values are limited before the tables are made: sharpen 5 -> 1 -> 2, glow 1 -> 0.7.
  const std::string tables = call("edit_tables", {{"edit", {{"sharpen", 5}, {"glow", 1}}}});
  // The tables are too long to write out, so only the two ends of the answer are compared. rfind
  // from position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(tables.rfind(R"(ok: {"tables":[[0.0,0.0313,)", 0), 0u) << tables;
  EXPECT_NE(tables.find(R"(,1.0]],"matrix":null,"sharpen":2.0,"glow":0.7})"), std::string::npos) << tables;

  EXPECT_EQ(call("edit_tables", json::object()),
            "error: invalid args `edit` for command `edit_tables`: command edit_tables missing required key edit");
  EXPECT_EQ(call("edit_tables", {{"edit", {{"fill", "x"}}}}),
            "error: invalid args `edit` for command `edit_tables`: invalid type: string \"x\", expected f64");
}

TEST_F(EditingCommands, SetEditThenEditHistoryReturnsTheStoredLists) {
  EXPECT_EQ(call("edit_history", {{"id", 1}}), R"(ok: {"past":[],"future":[]})");
  // Here the history is given as an array, the past first and the future second; the next save
  // gives it as an object with both names. Both forms are stored alike.
  EXPECT_EQ(
      call("set_edit",
           {{"id", 1}, {"edit", {{"fill", 0.5}}}, {"history", {json::array({json::object()}), json::array()}}}),
      "ok: []");
  EXPECT_EQ(call("edit_history", {{"id", 1}}), R"(ok: {"past":[{}],"future":[]})");
  EXPECT_EQ(
      call("set_edit",
           {{"id", 1},
            {"edit", {{"glow", 0.5}}},
            {"history", {{"past", json::array({json::object(), {{"fill", 0.5}}})}, {"future", json::array()}}}}),
      "ok: []");
  EXPECT_EQ(call("edit_history", {{"id", 1}}), R"(ok: {"past":[{},{"fill":0.5}],"future":[]})");
  // Without history the lists stay stored but no longer belong to the current edit.
  EXPECT_EQ(call("set_edit", {{"id", 1}, {"edit", {{"glow", 0.6}}}, {"history", nullptr}}), "ok: []");
  EXPECT_EQ(call("edit_history", {{"id", 1}}), R"(ok: {"past":[],"future":[]})");

  // The sidecar lies in the photo's own folder and is keyed by file name. Only glow 0.6 is left in
  // it after three saves, the fill of the first one gone: a save replaces the edit whole and does
  // not merge fields.
  std::ifstream in(dir_ / "photos" / ".lumora-desk.json");
  EXPECT_EQ(json::parse(in)["files"]["a.jpg"]["edit"], json({{"glow", 0.6}}));

  // An unknown photo saves nothing and still succeeds; an unreadable library answers empty lists.
  EXPECT_EQ(call("set_edit", {{"id", 99}, {"edit", {{"fill", 1}}}}), "ok: []");
  // Has to stay at the end, as the library cannot be read after this. edit_history then fails to
  // load and falls back to an empty history.
  fs::remove(state_->library.paths.library_db);
  EXPECT_EQ(call("edit_history", {{"id", 1}}), R"(ok: {"past":[],"future":[]})");
}

TEST_F(EditingCommands, SetEditRefusesMalformedArgumentsBeforeWriting) {
  struct Case {
    json args;
    const char* error;
  };
  // The JSON library turns a braced list into an object only when each element is a pair starting
  // with a string. `{json::array()}` is therefore an array of length 1, which the error text
  // confirms, while `{{"past", json::array()}}` is an object that lacks `future`.
  const Case cases[] = {
      {{{"edit", json::object()}},
       "error: invalid args `id` for command `set_edit`: command set_edit missing required key id"},
      {{{"id", 1}},
       "error: invalid args `edit` for command `set_edit`: command set_edit missing required key edit"},
      {{{"id", 1}, {"edit", {{"crop", {0, 0, 1}}}}},
       "error: invalid args `edit` for command `set_edit`: invalid length 3, expected an array of length 4"},
      {{{"id", 1}, {"edit", json::object()}, {"history", {json::array()}}},
       "error: invalid args `history` for command `set_edit`: invalid length 1, expected struct EditHistory with 2 elements"},
      {{{"id", 1}, {"edit", json::object()}, {"history", {json::array(), json::array(), json::array()}}},
       "error: invalid args `history` for command `set_edit`: invalid length 3, expected fewer elements in array"},
      {{{"id", 1}, {"edit", json::object()}, {"history", {{"past", json::array()}}}},
       "error: invalid args `history` for command `set_edit`: missing field `future`"},
  };
  for (const Case& c : cases) EXPECT_EQ(call("set_edit", c.args), c.error) << c.args.dump();
  // None of the refused calls may have left a sidecar behind, not even those with a valid `edit`
  // and only a bad `history`.
  EXPECT_FALSE(fs::exists(dir_ / "photos" / ".lumora-desk.json"));
}

// An edit, or a record of its history, with one spot more than the bound in either list is
// refused whole; at the bound it is saved.
TEST_F(EditingCommands, SetEditRefusesMoreSpotsThanTheBound) {
  // Builds an edit with `count` equal spots under `key`: four numbers for a red-eye correction,
  // five for a retouch spot. The comparison goes through std::string because two `const char*`
  // would compare as addresses.
  auto spots = [](const char* key, std::size_t count) {
    json list = json::array();
    for (std::size_t i = 0; i < count; ++i) {
      list.push_back(key == std::string("redeye") ? json{0.5, 0.5, 0.01, 0.01} : json{0.5, 0.5, 0.6, 0.6, 0.01});
    }
    return json{{key, list}};
  };
  // Built from kMaxEditSpots, so the expected text follows the bound when it changes.
  const std::string refused = "error: An edit can hold at most " + std::to_string(kMaxEditSpots) +
                              " red-eye corrections and " + std::to_string(kMaxEditSpots) + " retouch spots.";
  // The first two go one over the bound in the edit itself, once for each list. The last two send
  // an empty edit, which is fine by itself, and put the excess in the past and then in the future.
  const json over[] = {
      {{"id", 1}, {"edit", spots("redeye", kMaxEditSpots + 1)}},
      {{"id", 1}, {"edit", spots("retouch", kMaxEditSpots + 1)}},
      {{"id", 1},
       {"edit", json::object()},
       {"history", {json::array({spots("retouch", kMaxEditSpots + 1)}), json::array()}}},
      {{"id", 1},
       {"edit", json::object()},
       {"history", {json::array(), json::array({spots("redeye", 4 * kMaxEditSpots)})}}},
  };
  // Only the first 80 characters of the arguments are shown on a mismatch, as these lists are
  // long.
  for (const json& args : over) EXPECT_EQ(call("set_edit", args), refused) << args.dump().substr(0, 80);
  EXPECT_FALSE(fs::exists(dir_ / "photos" / ".lumora-desk.json"));

  // Exactly the bound is accepted, and the count read back from the sidecar shows that no spot was
  // dropped.
  ASSERT_EQ(call("set_edit", {{"id", 1}, {"edit", spots("retouch", kMaxEditSpots)}}), "ok: []");
  std::ifstream in(dir_ / "photos" / ".lumora-desk.json");
  EXPECT_EQ(json::parse(in)["files"]["a.jpg"]["edit"]["retouch"].size(), kMaxEditSpots);
}

TEST_F(EditingCommands, ResetPhotoEditsAnswersItsResultRecord) {
  ASSERT_EQ(call("set_edit", {{"id", 2}, {"edit", {{"fill", 0.5}}}}), "ok: []");
  // Photo 2 is given twice but reported once. Photo 1 has no edit to reset and 77 is not in the
  // library; both are passed over without being listed as failed.
  EXPECT_EQ(call("reset_photo_edits", {{"ids", {2, 1, 2, 77}}}),
            R"(ok: {"reset":[2],"failed":[],"recovered":[],"needs_rescan":[]})");
  // The edit was saved without a history, so this entry comes from the reset: it puts the removed
  // edit into the past, from where it can be brought back.
  EXPECT_EQ(call("edit_history", {{"id", 2}}), R"(ok: {"past":[{"fill":0.5}],"future":[]})");
  // An id with a fraction is refused rather than rounded. Only the start of the error is compared,
  // up to the command's name.
  EXPECT_EQ(call("reset_photo_edits", {{"ids", {1.5}}})
                .rfind("error: invalid args `ids` for command `reset_photo_edits`", 0),
            0u);
}

}  // namespace
}  // namespace torvel
