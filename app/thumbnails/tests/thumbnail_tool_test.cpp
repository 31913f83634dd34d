// The thumbnail service as torvel-invoke runs it, on a library catalogued by direct inserts: the
// --thumbnails run makes what is missing (photos, and a video when ffmpeg is on the machine) and
// counts a corrupt file as failed; the request mode starts the service so that the thumbnail
// commands and prepare_video answer.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/thumbnails/thumbnail_service.h"
#include "app/tools/tests/tool_runner.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/imaging/tests/heif_fixtures.h"
#include "library/db/open.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

// Each ThumbnailTool test starts from SetUp, which writes real media files and their catalogue
// rows into a scratch library, then calls run_tool on lib() and checks the lines it printed, its
// standard error, or the rows that ids_of reads back from thumbs.db. The set good_ids_ links the
// two halves: SetUp fills it with the ids that must get a thumbnail and adds the clip's id 4 only
// where ffmpeg exists, so expectations built from it hold on either kind of machine. The
// FfmpegNotice test needs no library and checks the wording of the notice directly.
bool ffmpeg_on_machine() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

Rgb8Image gradient(std::uint32_t w, std::uint32_t h) {
  Rgb8Image image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Pixels lie row by row, three bytes each: in a 640 wide image x = 2, y = 1 starts at byte
      // (640 + 2) * 3 = 1926. Widening y first keeps the product in std::size_t.
      std::uint8_t* p = &image.pixels[(std::size_t{y} * w + x) * 3];
      // Since x stays below w, the quotient stays below 255 and fits the byte: the last of 640
      // columns gives 639 * 255 / 640 = 254.
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = 90;
    }
  }
  return image;
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the tool can read the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A library with two good photos, one truncated photo and, when ffmpeg exists, a one-second
// H.264 video, all in one managed folder.
class ThumbnailTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("torvel-thumbs-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run under the same name may have left behind if it ended before
    // TearDown.
    fs::remove_all(dir_);
    const fs::path media = dir_ / "media";
    fs::create_directories(media);
    fs::create_directories(lib());
    auto library = open_library_db(dir_ / "lib" / "library.db");
    ASSERT_TRUE(library) << library.error().text();
    ASSERT_TRUE(open_thumbs_db(dir_ / "lib" / "thumbs.db"));
    // The id 1 is the one add_media writes as folder_id, and the path must be the real media
    // directory, because the tool finds a file by joining it with the row's filename.
    auto folder = library->prepare(
        "INSERT INTO folder (id, path, name, sort_key, managed) VALUES (1, ?1, 'media', 'media', 1)");
    ASSERT_TRUE(folder);
    ASSERT_TRUE(folder->bind_text(1, media.string()));
    ASSERT_TRUE(folder->run());

    const auto good = encode_jpeg(gradient(640, 480), 90);
    ASSERT_TRUE(good);
    write_file(media / "a.jpg", *good);
    write_file(media / "b.jpg", *encode_jpeg(gradient(300, 500), 90));
    // The first 300 bytes of a good JPEG: the file starts like a photo but cannot be decoded
    // whole. The encoded image must be at least that long for the iterator range to be valid.
    write_file(media / "broken.jpg", std::vector<std::uint8_t>(good->begin(), good->begin() + 300));
    add_media(1, "a.jpg", 0, 640, 480);
    add_media(2, "b.jpg", 0, 300, 500);
    // The row looks like that of an intact photo, so only the file's content can make this one
    // fail.
    add_media(3, "broken.jpg", 0, 640, 480);
    good_ids_ = {1, 2};
    if (ffmpeg_on_machine()) {
      const fs::path video = media / "clip.mp4";
      // Ten frames a second for one second makes a ten-frame clip; the path is quoted for the
      // shell, and -nostdin keeps ffmpeg off the test's own input.
      ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=160x90:rate=10:duration=1 "
                             "-c:v libx264 -pix_fmt yuv420p '" +
                             video.string() + "'")
                                .c_str()),
                0);
      // Kind 1 is the video, and 1000 ms matches the one second generated above.
      add_media(4, "clip.mp4", 1, 160, 90, 1000);
      good_ids_.insert(4);
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Opens its own connection for each row, so a test body can add rows after SetUp has closed its
  // own. A failed ASSERT leaves only this helper: the test is marked failed, but a calling test
  // body runs on. Size and mtime are 1 for each row, not the file's real figures.
  void add_media(std::int64_t id, const std::string& name, int kind, int w, int h,
                 std::optional<std::int64_t> duration_ms = std::nullopt) {
    auto library = open_library_db(dir_ / "lib" / "library.db");
    ASSERT_TRUE(library);
    auto st = library->prepare(
        "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height, duration_ms) "
        "VALUES (?1, 1, ?2, ?3, 1, 1, ?4, ?5, ?6)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_int64(1, id));
    ASSERT_TRUE(st->bind_text(2, name));
    ASSERT_TRUE(st->bind_int64(3, kind));
    ASSERT_TRUE(st->bind_int64(4, w));
    ASSERT_TRUE(st->bind_int64(5, h));
    ASSERT_TRUE(st->bind_optional_int64(6, duration_ms));
    ASSERT_TRUE(st->run());
  }

  // The query must give an integer id in its first column. Collecting into a set makes row order
  // and repeats irrelevant to the comparisons.
  std::set<std::int64_t> ids_of(const std::string& sql) {
    auto thumbs = open_thumbs_db(dir_ / "lib" / "thumbs.db");
    EXPECT_TRUE(thumbs);
    std::set<std::int64_t> ids;
    auto st = thumbs->prepare(sql);
    EXPECT_TRUE(st);
    for (;;) {
      auto row = st->step();
      // The result is tested before it is dereferenced; the loop ends at a failed step as well as
      // after the last row.
      if (!row || !*row) break;
      ids.insert(*st->column_int64(0));
    }
    return ids;
  }

  fs::path lib() const { return dir_ / "lib"; }

  fs::path dir_;
  // Ids that must end up with a thumbnail: 1 and 2, plus 4 when the clip was made. Files that a
  // single test adds are not entered here.
  std::set<std::int64_t> good_ids_;
};

TEST_F(ThumbnailTool, ThumbnailsModeMakesWhatIsMissingAndCountsTheCorruptFile) {
  // A still of a format no thumbnail is made of: counted as skipped, never tried.
  write_file(dir_ / "media" / "scan.tif", {0x49, 0x49, 0x2A, 0x00});
  add_media(5, "scan.tif", 0, 10, 10);
  std::string standard_error;
  std::vector<std::string> lines = run_tool(lib(), "", {"--thumbnails"}, &standard_error);
  ASSERT_FALSE(lines.empty());
  std::set<std::int64_t> ready;
  // The last line is the summary, so the loop stops one short of it; the ids are gathered over all
  // events because only their union matters, not how they were grouped.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    nlohmann::json event = nlohmann::json::parse(lines[i]);
    ASSERT_EQ(event["event"], "thumbs-ready") << lines[i];
    for (const auto& id : event["payload"]["ids"]) ready.insert(id.get<std::int64_t>());
  }
  EXPECT_EQ(ready, good_ids_);
  nlohmann::json summary = nlohmann::json::parse(lines.back());
  // Without ffmpeg the clip is not even catalogued, so this is 2 or 3 while the failed and skipped
  // counts stay at 1 in both cases.
  EXPECT_EQ(summary["made"], good_ids_.size()) << lines.back();
  EXPECT_EQ(summary["failed"], 1) << lines.back();
  EXPECT_EQ(summary["skipped"], 1) << lines.back();
  // The failure is named with its path and a reason; nothing else is.
  const std::string named = "[thumbs] no thumbnail for " + (dir_ / "media" / "broken.jpg").string() + ": ";
  const auto at = standard_error.find(named);
  ASSERT_NE(at, std::string::npos) << standard_error;
  // A line feed straight after the colon and space would mean that the reason is empty.
  EXPECT_NE(standard_error[at + named.size()], '\n') << standard_error;
  // Searching from at + 1 passes over the match already found, so a hit here would be a second
  // named failure.
  EXPECT_EQ(standard_error.find("[thumbs] no thumbnail for", at + 1), std::string::npos) << standard_error;
  EXPECT_TRUE(summary["seconds"].is_number()) << lines.back();
  EXPECT_EQ(ids_of("SELECT media_id FROM thumb WHERE rev >= 2"), good_ids_);
  if (good_ids_.count(4)) {
    EXPECT_EQ(ids_of("SELECT media_id FROM sprite"), std::set<std::int64_t>{4});
  }
}

// With no ffmpeg to be found (none on PATH, none beside the tool, LUMORA_FFMPEG unset), a HEIC photo
// still gets its thumbnail: libheif decodes it. The video is what is skipped.
TEST_F(ThumbnailTool, HeifThumbnailsNeedNoFfmpeg) {
  const fs::path heic = testing::heif_grid_file("grid-thumbed.heic", testing::grid_test_picture(256, 192),
                                                "--tile 64 --thumbnail 128");
  ASSERT_FALSE(heic.empty());
  fs::copy_file(heic, dir_ / "media" / "phone.heic");
  add_media(6, "phone.heic", 0, 256, 192);
  // An empty directory as the only PATH entry means that no program can be found through it.
  const fs::path empty_path = dir_ / "no-programs";
  fs::create_directories(empty_path);
  std::vector<std::string> env_text = {"PATH=" + empty_path.string()};
  // Copies the rest of the environment. The compared lengths, 5 and 14, include the equals sign,
  // so a variable whose name merely begins with PATH is kept.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "PATH=", 5) != 0 && std::strncmp(*e, "LUMORA_FFMPEG=", 14) != 0)
      env_text.emplace_back(*e);
  // These pointers refer into the strings of env_text, which must therefore be complete before
  // this loop and stay unchanged until the run is over.
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string standard_error;
  std::vector<std::string> lines = run_tool(lib(), "", {"--thumbnails"}, &standard_error, envp.data());
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(standard_error.find("[thumbs] ffmpeg not found: video thumbnails are skipped"), std::string::npos)
      << standard_error;
  // Written out rather than taken from good_ids_, which may hold the clip's id 4 although this run
  // cannot make it.
  std::set<std::int64_t> expected = {1, 2, 6};
  EXPECT_EQ(ids_of("SELECT media_id FROM thumb WHERE rev >= 2"), expected) << standard_error;
  nlohmann::json summary = nlohmann::json::parse(lines.back());
  EXPECT_EQ(summary["made"], 3) << lines.back();
  // One when SetUp catalogued the clip, zero when the machine has no ffmpeg and there was no clip
  // to skip.
  EXPECT_EQ(summary["skipped"], good_ids_.count(4)) << lines.back();
}

// Only an ffmpeg that every candidate ruled out is reported missing; one whose probe was merely
// slow is named as such.
TEST(FfmpegNotice, OnlyARuledOutFfmpegIsNotFound) {
  EXPECT_EQ(ffmpeg_notice(FfmpegSearch{fs::path("/usr/bin/ffmpeg"), true}), std::nullopt);
  EXPECT_EQ(ffmpeg_notice(FfmpegSearch{std::nullopt, true}),
            "[thumbs] ffmpeg not found: video thumbnails are skipped\n");
  // Only fragments are compared, since the full text contains the probe's time limit.
  const std::optional<std::string> slow = ffmpeg_notice(FfmpegSearch{std::nullopt, false});
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->find("not found"), std::string::npos) << *slow;
  EXPECT_NE(slow->find("did not answer"), std::string::npos) << *slow;
}

// Paused first, so the jobs the retry queues stay queued and the output is fixed; the shutdown at
// the end of input drops them.
TEST_F(ThumbnailTool, ThumbnailCommandsAnswerInRequestMode) {
  const bool video = good_ids_.count(4) != 0;
  std::string input = R"({"cmd":"worker_pause_status"})"
                      "\n"
                      R"({"cmd":"set_thumbnail_paused","args":{"paused":true}})"
                      "\n"
                      R"({"cmd":"retry_failed_video_thumbnails"})"
                      "\n"
                      R"({"cmd":"prioritize","args":{"ids":[3,1,99]}})"
                      "\n"
                      R"({"cmd":"prioritize","args":{"ids":"x"}})"
                      "\n"
                      R"({"cmd":"prepare_video","args":{"id":99}})"
                      "\n";
  if (video)
    input += R"({"cmd":"prepare_video","args":{"id":4}})"
             "\n";
  std::vector<std::string> lines = run_tool(lib(), input);
  // Each computed status takes the next revision: the query gets 1 and the pause gets 2.
  const std::string running = R"({"revision":1,"import":{"phase":"running"},"thumbnails":{"phase":"running"}})";
  const std::string paused = R"({"revision":2,"import":{"phase":"running"},"thumbnails":{"phase":"paused"}})";
  std::vector<std::string> expected = {
      R"({"event":"worker-pause-status","payload":)" + running + "}",
      R"({"ok":)" + running + "}",
      R"({"event":"worker-pause-status","payload":)" + paused + "}",
      R"({"ok":)" + paused + "}",
      R"({"ok":)" + std::to_string(good_ids_.size() + 1) + "}",
      R"({"ok":null})",
      lines.size() > 6 ? lines[6] : "",
      R"({"error":"not found"})",
  };
  if (video) expected.push_back(R"({"ok":"native"})");
  EXPECT_EQ(lines, expected);
  // Comes after the whole comparison, so that short output is shown in full before this stops the
  // test ahead of the indexing.
  ASSERT_GT(lines.size(), 6u);
  EXPECT_EQ(lines[6].rfind("{\"error\":\"invalid args `ids` for command `prioritize`", 0), 0u) << lines[6];
  // The retry queued jobs, but the pause held them back, so no thumbnail row may exist.
  EXPECT_TRUE(ids_of("SELECT media_id FROM thumb").empty());
}

}  // namespace
}  // namespace torvel
