// The single-item commands on a small library: the information panel's record with its sprite
// span rules, the captions with their limit and de-duplication, the shooting information of a
// file written with a real camera's EXIF values in both languages, and their argument failures.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/command_dispatch.h"
#include "indexer/imaging/jpeg_codec.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"
#include "library/options/app_options.h"
#include "platform/process/child_process.h"
#include "app/commands/tests/test_app.h"
#include "platform/shell/headless_shell.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// SetUp fills both databases directly with SQL and only then starts the app on them, so the
// commands read rows with known odd values: zero sizes, a broken edit, missing durations, an
// unmanaged folder. Tests send requests through call and compare the answer text. No media file
// exists until write_camera_photo makes one.
class DetailCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locale belongs to the whole process, so it is set before each test and set back to "ja"
    // in TearDown.
    ASSERT_TRUE(set_locale("ja"));
    // The process id and the test name together give each test its own folder, also when tests run
    // in parallel.
    dir_ = fs::temp_directory_path() / ("torvel-details-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "photos");
    const LibraryPaths paths = library_paths(dir_);
    auto lib = open_library_db(paths.library_db);
    ASSERT_TRUE(lib) << lib.error().text();
    // Row 1 has no known size and tags that differ only by case and a trailing space, rows 2 to 4
    // are videos for the span rules, and row 5 lies in the unmanaged folder.
    ASSERT_TRUE(lib->execute_batch(
        "INSERT INTO folder (id, path, name, sort_key, managed) VALUES"
        " (1, '" +
        (dir_ / "photos").string() +
        "', 'photos', 'a', 1), (2, '/p/off', 'off', 'b', 0);"
        "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height, taken_at, camera, edit,"
        " duration_ms) VALUES"
        " (1, 1, 'IMG_0001.JPG', 0, 10, 1, 0, 0, 1561939200000, 'Canon', '{\"crop\":[0,0,0.5,1]}', NULL),"
        " (2, 1, 'a.mp4', 1, 20, 1, 1920, 1080, NULL, NULL, 'broken', 5000),"
        " (3, 1, 'b.mp4', 1, 20, 1, 1920, 1080, NULL, NULL, '{\"fill\":5,\"other\":[]}', 20000),"
        " (4, 1, 'c.mp4', 1, 20, 1, 1920, 1080, NULL, NULL, NULL, NULL),"
        " (5, 2, 'off.jpg', 0, 1, 1, 4, 3, NULL, NULL, NULL, NULL);"
        "INSERT INTO tag (media_id, name) VALUES (1, 'b'), (1, 'A'), (1, 'a '), (5, 'x');"));
    auto thumbs = open_thumbs_db(paths.thumbs_db);
    ASSERT_TRUE(thumbs) << thumbs.error().text();
    // Video 3 has a sprite with a stored span, video 4 a sprite without one, and video 2 no sprite
    // at all.
    ASSERT_TRUE(thumbs->execute_batch(
        "INSERT INTO sprite (media_id, data, sample_duration_ms) VALUES (3, x'00', 6400), (4, x'00', NULL);"));
    state_ = start_test_app(shell_, dir_);
  }
  void TearDown() override {
    set_locale("ja");
    fs::remove_all(dir_);
  }

  std::string call(const std::string& name, CommandPayload payload) {
    const CommandAnswer a = shell_.invoke_and_wait(name, std::move(payload));
    // The prefix keeps a failure apart from a successful answer with the same text.
    return (a.kind == CommandAnswer::Kind::Failure ? "error: " : "ok: ") + a.text;
  }

  // IMG_0001.JPG with the EXIF of a real camera, written by exiftool.
  void write_camera_photo() {
    // 16 by 16 pixels of 3 bytes each, 768 bytes in all, every one 128.
    Rgb8Image image{16, 16, std::vector<std::uint8_t>(16 * 16 * 3, 128)};
    auto jpeg = encode_jpeg(image, 80);
    ASSERT_TRUE(jpeg);
    const fs::path file = dir_ / "photos" / "IMG_0001.JPG";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // exiftool opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
    // exiftool must be installed for this test. The # after Flash makes it store 16 as the raw
    // value instead of reading it as a description.
    auto tool = ChildProcess::spawn(ChildCommand{
        "exiftool",
        {"-q", "-overwrite_original", "-Make=Canon", "-Model=Canon EOS R5", "-LensModel=RF24-105mm F4 L IS USM",
         "-FocalLength=50", "-FocalLengthIn35mmFormat=50", "-FNumber=4", "-ExposureTime=1/250", "-ISO=400",
         "-ExposureCompensation=-2/3", "-EXIF:Flash#=16", file.string()}});
    ASSERT_TRUE(tool) << tool.error();
    // Waiting here ensures the tags are written before camera_info reads the file.
    EXPECT_EQ(tool->wait(), 0);
  }

  fs::path dir_;
  HeadlessShell shell_;
  std::shared_ptr<AppState> state_;
};

TEST_F(DetailCommands, MediaInfoRecordAndSpriteSpan) {
  // Width and height stay 0 here, whereas the captions turn the same zeros into null. All three
  // tags are listed as well; only the captions merge "a " into "A".
  EXPECT_EQ(call("media_info", json{{"id", 1}}),
            R"(ok: {"filename":"IMG_0001.JPG","folder":"photos","width":0,"height":0,"taken_at":1561939200000,)"
            R"("camera":"Canon","size":10,"duration_ms":null,"sample_duration_ms":8000,"tags":["A","a ","b"],)"
            R"("auto_tags":[],"edit":{"crop":[0.0,0.0,0.5,1.0]},"filter":null})");
  // Without a sprite row the expected span is the duration up to 8000, or 8000 when the duration
  // is unknown: 5000 gives 5000 for video 2, and photo 1 above gets 8000. With a sprite row the
  // stored span counts, so video 3 gives 6400 and video 4 null.
  struct Case {
    std::int64_t id;
    const char* tail;
  } cases[] = {
      {2, R"("duration_ms":5000,"sample_duration_ms":5000,"tags":[],"auto_tags":[],"edit":{},"filter":null})"},
      {3, R"("duration_ms":20000,"sample_duration_ms":6400,)"},
      // The stored edit is shown as stored, unknown keys left out, not sanitized.
      {3, R"("edit":{"fill":5.0},"filter":{"tables":[[0.0,0.2948,)"},
      {3, R"("matrix":null,"sharpen":0.0,"glow":0.0}})"},
      {4, R"("duration_ms":null,"sample_duration_ms":null,)"},
  };
  for (const Case& c : cases) {
    // Each tail is only a fragment to be found somewhere in the answer, which is why video 3 can
    // appear several times.
    EXPECT_NE(call("media_info", json{{"id", c.id}}).find(c.tail), std::string::npos) << c.id;
  }
  // An item of an unmanaged folder and ids without a row are answered with null as a success, not
  // as an error.
  for (std::int64_t id : {5, 99, -1}) EXPECT_EQ(call("media_info", json{{"id", id}}), "ok: null") << id;
  // Without thumbs.db the span falls back to the duration rule.
  fs::remove(state_->library.paths.thumbs_db);
  // The duration of 20000 is cut to 8000; the 6400 of the sprite row went with the file.
  EXPECT_NE(call("media_info", json{{"id", 3}}).find(R"("sample_duration_ms":8000)"), std::string::npos);
}

TEST_F(DetailCommands, ThumbnailLabelsInRequestOrderWithinTheLimit) {
  // Id 5 is unmanaged, 99 has no row and the second 2 is a repeat, so 2 and 1 remain in the order
  // asked. Photo 1 has tags, but they stay out unless includeTags is set.
  EXPECT_EQ(call("thumbnail_labels", json{{"ids", {5, 2, 1, 2, 99}}}),
            R"(ok: [{"id":2,"filename":"a.mp4","width":1920,"height":1080,"tags":[]},)"
            R"({"id":1,"filename":"IMG_0001.JPG","width":null,"height":null,"tags":[]}])");
  // "A" and "a " count as one tag and the first spelling is kept. An unknown locale is accepted
  // here, while camera_info refuses it.
  EXPECT_EQ(call("thumbnail_labels", json{{"ids", {1}}, {"includeTags", true}, {"locale", "fr"}}),
            R"(ok: [{"id":1,"filename":"IMG_0001.JPG","width":null,"height":null,"tags":["A","b"]}])");
  EXPECT_EQ(call("thumbnail_labels", json{{"ids", json::array()}}), "ok: []");
  // The limit counts the ids as sent, before repeats are dropped: 512 copies of one id pass, 513
  // fail.
  EXPECT_EQ(call("thumbnail_labels", json{{"ids", std::vector<std::int64_t>(512, 2)}}).substr(0, 12),
            "ok: [{\"id\":2");
  const std::string limit =
      "error: " + translate_message("ja", "app.thumbnail_labels_limit_exceeded", {{"max", "512"}});
  // The limit text comes in the process locale, although the request asks for "en".
  EXPECT_EQ(call("thumbnail_labels", json{{"ids", std::vector<std::int64_t>(513, 2)}, {"locale", "en"}}), limit);
}

TEST_F(DetailCommands, CameraInfoOfARealCameraInBothLanguages) {
  write_camera_photo();
  const std::string en = call("camera_info", json{{"id", 1}, {"locale", "en"}});
  // -2/3 is -0.666..., shown rounded as -0.67 EV.
  EXPECT_EQ(en, R"(ok: [["Make","Canon"],["Model","Canon EOS R5"],["Lens","RF24-105mm F4 L IS USM"],)"
                R"(["Focal length","50 mm"],["35mm equivalent","50 mm"],["Aperture","f/4"],)"
                R"(["Shutter speed","1/250 s"],["ISO","400"],["Exposure compensation","-0.67 EV"],)"
                R"(["Flash","No"]])");
  const std::string ja = call("camera_info", json{{"id", 1}});  // the process locale
  EXPECT_NE(ja.find(R"(["メーカー","Canon"])"), std::string::npos) << ja;
  EXPECT_NE(ja.find(R"(["フラッシュ","なし"]])"), std::string::npos) << ja;
  EXPECT_EQ(call("camera_info", json{{"id", 1}, {"locale", "ja"}}), ja);
  // A video, a photo of an unmanaged folder and an unknown id give an empty list, not an error.
  for (std::int64_t id : {2, 5, 99}) EXPECT_EQ(call("camera_info", json{{"id", id}, {"locale", "en"}}), "ok: []");
  // The locale must match exactly: another case, a region suffix and an empty string are all
  // refused.
  for (const char* bad : {"fr", "EN", "en-US", ""}) {
    EXPECT_EQ(call("camera_info", json{{"id", 1}, {"locale", bad}}),
              "error: " + translate_message("ja", "options.invalid_locale"))
        << bad;
  }
}

TEST_F(DetailCommands, BadArgumentsAnswerTheDispatcherTexts) {
  // The largest signed 64-bit integer is 9223372036854775807; the case one above it must be
  // refused, not wrapped to a negative id.
  struct Case {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"media_info", json::object(),
       "invalid args `id` for command `media_info`: command media_info missing required key id"},
      {"media_info", json{{"id", 1.5}},
       "invalid args `id` for command `media_info`: expected a signed 64-bit integer, found the number 1.5"},
      {"media_info", json{{"id", "1"}},
       "invalid args `id` for command `media_info`: expected a signed 64-bit integer, found a string"},
      {"media_info", json{{"id", 9223372036854775808u}},
       "invalid args `id` for command `media_info`: expected a signed 64-bit integer, found the number 9223372036854775808"},
      {"thumbnail_labels", json{{"ids", 1}},
       "invalid args `ids` for command `thumbnail_labels`: expected a list of integers, found the number 1"},
      {"thumbnail_labels", json{{"ids", {1}}, {"includeTags", 1}},
       "invalid args `includeTags` for command `thumbnail_labels`: expected a boolean, found the number 1"},
      {"thumbnail_labels", json{{"ids", {1}}, {"locale", 5}},
       "invalid args `locale` for command `thumbnail_labels`: expected a string, found the number 5"},
      {"camera_info", json{{"locale", "en"}},
       "invalid args `id` for command `camera_info`: command camera_info missing required key id"},
      {"camera_info", json{{"id", 1}, {"locale", true}},
       "invalid args `locale` for command `camera_info`: expected a string, found the boolean true"},
  };
  // These texts are expected in English although the process locale is "ja".
  for (const Case& c : cases)
    EXPECT_EQ(call(c.command, c.args), std::string("error: ") + c.error) << c.args.dump();
}

}  // namespace
}  // namespace torvel
