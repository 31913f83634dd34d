// effect_previews and auto_edit through the dispatcher on a library with one photo and its stored
// thumbnail: the argument errors with the dispatcher's texts, the previews as byte arrays, the
// corrected edit in declared order, and the failures of each.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/command_dispatch.h"
#include "app/commands/tests/test_app.h"
#include "app/startup/startup.h"
#include "indexer/imaging/jpeg_codec.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"
#include "library/options/app_options.h"
#include "platform/shell/headless_shell.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives all three channels of each pixel the value `v`, so the picture is a neutral grey. Widening
// `w` first makes the product a size_t one, which a 32-bit product of large sides could overflow.
Rgb8Image solid(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return Rgb8Image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3, v)};
}

// A library with two media rows that differ on purpose: photo 1 has its file and a stored
// thumbnail, photo 2 has neither and serves the failure cases.
class EditRenderCommands : public ::testing::Test {
 protected:
  // Fills the folder and both databases before start_test_app, so the application starts on a
  // finished library.
  void SetUp() override {
    ASSERT_TRUE(set_locale("en"));
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders; remove_all then clears what an earlier run with the same id may have left.
    dir_ = fs::temp_directory_path() / ("torvel-edit-commands-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "photos");
    fs::create_directories(dir_ / "lib");
    const auto photo = *encode_jpeg(solid(64, 48, 128), 95);
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before anything reads it.
    std::ofstream(dir_ / "photos" / "a.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(photo.data()), static_cast<std::streamsize>(photo.size()));
    const LibraryPaths paths = library_paths(dir_ / "lib");
    auto lib = open_library_db(paths.library_db);
    ASSERT_TRUE(lib) << lib.error().text();
    ASSERT_TRUE(lib->execute_batch("INSERT INTO folder (id, path, name, sort_key) VALUES (1, '" +
                                   (dir_ / "photos").string() +
                                   "', 'photos', 'a');"
                                   "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height)"
                                   " VALUES (1, 1, 'a.jpg', 0, 1, 1, 64, 48), (2, 1, 'b.jpg', 0, 1, 1, 64, 48);"));
    auto thumbs = open_thumbs_db(paths.thumbs_db);
    ASSERT_TRUE(thumbs) << thumbs.error().text();
    auto insert = thumbs->prepare("INSERT INTO thumb (media_id, rev, data) VALUES (1, 1, ?1)");
    // 16x12 has the 4:3 shape of the 64x48 photo and the same grey, and auto_edit estimates from
    // this picture, not from a.jpg.
    ASSERT_TRUE(insert->bind_blob(1, *encode_jpeg(solid(16, 12, 128), 95)));
    ASSERT_TRUE(insert->run());
    state_ = start_test_app(shell_, dir_ / "lib");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Puts the outcome in front of the text, so one string comparison checks both whether the
  // command failed and what it said.
  std::string call(const std::string& name, const json& args) {
    const CommandAnswer a = shell_.invoke_and_wait(name, args);
    return (a.kind == CommandAnswer::Kind::Failure ? "error: " : "ok: ") + a.text;
  }

  fs::path dir_;
  HeadlessShell shell_;
  std::shared_ptr<AppState> state_;
};

TEST_F(EditRenderCommands, ArgumentErrorsUseTheDispatchersTexts) {
  const std::string bad = "error: invalid args ";
  const std::vector<std::pair<std::string, json>> cases = {
      {bad + "`id` for command `effect_previews`: command effect_previews missing required key id",
       json{{"candidates", json::array()}}},
      {bad + "`candidates` for command `effect_previews`: command effect_previews missing required key candidates",
       json{{"id", 1}}},
      {bad + "`candidates` for command `effect_previews`: invalid type: map, expected a sequence",
       json{{"id", 1}, {"candidates", json::object()}}},
      {bad +
           "`candidates` for command `effect_previews`: invalid type: floating point `0.5`, expected struct Edit",
       json{{"id", 1}, {"candidates", json::array({0.5})}}},
  };
  for (const auto& [want, args] : cases) EXPECT_EQ(call("effect_previews", args), want) << args.dump();
  // With only `id` given, `contrast`, `color` and `edit` are all missing, and the error names
  // `contrast`, the first of them.
  const std::vector<std::pair<std::string, json>> auto_cases = {
      {bad + "`id` for command `auto_edit`: expected a signed 64-bit integer, found the number 1.5",
       json{{"id", 1.5}, {"contrast", true}, {"color", true}, {"edit", json::object()}}},
      {bad + "`contrast` for command `auto_edit`: command auto_edit missing required key contrast",
       json{{"id", 1}}},
      {bad + "`color` for command `auto_edit`: expected a boolean, found the number 1",
       json{{"id", 1}, {"contrast", true}, {"color", 1}}},
      {bad + "`edit` for command `auto_edit`: invalid length 3, expected an array of length 4",
       json{{"id", 1}, {"contrast", true}, {"color", true}, {"edit", json{{"crop", {0, 0, 1}}}}}},
  };
  for (const auto& [want, args] : auto_cases) EXPECT_EQ(call("auto_edit", args), want) << args.dump();
}

TEST_F(EditRenderCommands, EffectPreviewsAnswerOneJpegPerCandidate) {
  // The candidates mix the two forms an edit may take: an object with named fields, and an array
  // giving them by position, here all null. The empty object is an edit without changes and still
  // gets its own JPEG.
  const std::string reply = call(
      "effect_previews", json{{"id", 1}, {"candidates", json::parse(R"([{"effect":"bw"},[null,null,null],{}])")}});
  // Stops here on a failure, since the text after the prefix would not be JSON and the parse below
  // would throw.
  ASSERT_EQ(reply.substr(0, 4), "ok: ") << reply;
  const json answer = json::parse(reply.substr(4));
  ASSERT_EQ(answer.size(), 3u);
  for (const json& file : answer) {
    std::vector<std::uint8_t> bytes = file.get<std::vector<std::uint8_t>>();
    auto image = decode_jpeg_scaled(bytes, 0xFFFFFFFFu);
    ASSERT_TRUE(image);
    EXPECT_EQ(std::pair(image->width, image->height), std::pair(64u, 48u));  // within 128: not enlarged
  }
  // No candidates give an empty array for a known photo, but the next call fails for photo 9 with
  // the same empty list: the photo is looked up even when there is nothing to render.
  EXPECT_EQ(call("effect_previews", json{{"id", 1}, {"candidates", json::array()}}), "ok: []");
  EXPECT_EQ(call("effect_previews", json{{"id", 9}, {"candidates", json::array()}}),
            "error: The photo could not be found.");
  // Photo 2 has a row but b.jpg was never written, so the lookup succeeds and opening the file
  // fails with the system's own text.
  EXPECT_EQ(call("effect_previews", json{{"id", 2}, {"candidates", json::array({json::object()})}}),
            "error: No such file or directory");
}

TEST_F(EditRenderCommands, AutoEditAnswersTheCorrectedEdit) {
  // A grey thumbnail: unit gains (the colour goes), levels [0.25, 0.75]; the rest comes back.
  const json edit = json::parse(R"({"crop":[0.1,0.1,0.9,0.9],"color":[1.2,1,0.8],"straighten":2,"effect":"bw"})");
  // `contrast` was not in the input and appears between `crop` and `straighten`, which shows the
  // declared order rather than the order of arrival. The straighten of 2 comes back as 2.0 because
  // the edit holds it as a floating point number.
  EXPECT_EQ(call("auto_edit", json{{"id", 1}, {"contrast", true}, {"color", true}, {"edit", edit}}),
            R"(ok: {"crop":[0.1,0.1,0.9,0.9],"contrast":[0.25,0.75],"straighten":2.0,"effect":"bw"})");
  // Neither flag: the sanitized edit as it came (the colour clamped, nothing estimated).
  EXPECT_EQ(call("auto_edit",
                 json{{"id", 1}, {"contrast", false}, {"color", false}, {"edit", json{{"color", {3, 1, 1}}}}}),
            R"(ok: {"color":[2.0,1.0,1.0]})");
  // Photo 2 has no row in the thumbnail database, which is an error here even though the edit
  // itself is valid.
  EXPECT_EQ(call("auto_edit", json{{"id", 2}, {"contrast", true}, {"color", true}, {"edit", json::object()}}),
            "error: no thumbnail");
}

}  // namespace
}  // namespace torvel
