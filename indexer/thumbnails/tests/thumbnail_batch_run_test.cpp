#include "indexer/thumbnails/thumbnail_batch_run.h"

#include <gtest/gtest.h>

#include "indexer/imaging/tests/image_fixtures.h"
#include "indexer/thumbnails/tests/thumbnails_fixture.h"

namespace torvel {
namespace {

// The whole road on real files: good photos of several formats are made, a truncated one is marked
// failed and named with its reason, a video without the video road is skipped, and the run still
// finishes; a second run finds nothing left to do.
TEST(MakeMissingThumbnails, MakesGoodFilesAndCountsTheBrokenOne) {
  testing::ThumbsLibrary lib;
  const auto dir = lib.dir().path() / "photos";
  std::filesystem::create_directories(dir);
  const Rgb8Image picture = testing::marked_image(600, 400);
  testing::write_bytes(dir / "a.jpg", testing::jpeg_with_exif(testing::jpeg_file(picture), testing::exif_tiff(6)));
  testing::write_bytes(dir / "b.png", testing::png_file(picture));
  const auto jpeg = testing::jpeg_file(picture);
  testing::write_bytes(dir / "c.jpg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 200));
  testing::write_bytes(dir / "d.webp", testing::webp_file(picture));
  const auto folder = lib.add_folder(dir.string());
  const auto a = lib.add_media(folder, "a.jpg", 0, 600, 400);
  lib.add_media(folder, "b.png", 0, 600, 400);
  const auto c = lib.add_media(folder, "c.jpg", 0, 600, 400);
  lib.add_media(folder, "d.webp", 0, 0, 0);
  lib.add_media(folder, "e.mp4", 1, 160, 90);

  std::vector<std::string> events;
  std::vector<std::pair<std::filesystem::path, std::string>> failures;
  auto run = make_missing_thumbnails(
      lib.paths(), [&](const std::string& name, const std::string& json) { events.push_back(name + " " + json); },
      {},
      [&](const std::filesystem::path& path, const std::string& reason) { failures.emplace_back(path, reason); });
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->queued, 4u);
  EXPECT_EQ(run->made, 3u);
  EXPECT_EQ(run->failed, 1u);
  EXPECT_EQ(run->skipped, 1u);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, dir / "c.jpg");
  EXPECT_FALSE(failures[0].second.empty());
  EXPECT_FALSE(events.empty());
  EXPECT_EQ(lib.scalar(lib.thumbs(), "SELECT COUNT(*) FROM thumb WHERE rev = 2"), 3);
  EXPECT_EQ(lib.scalar(lib.thumbs(), "SELECT COUNT(*) FROM thumb WHERE media_id = " + std::to_string(c)), 0);
  // The rotated photo's stored dimensions follow its thumbnail (portrait now).
  EXPECT_EQ(lib.scalar(lib.library(), "SELECT width FROM media WHERE id = " + std::to_string(a)), 400);
  bool relayout = false;
  for (const auto& e : events) relayout = relayout || e.find("\"relayout\":true") != std::string::npos;
  EXPECT_TRUE(relayout);

  auto again = make_missing_thumbnails(lib.paths(), {}, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->queued, 1u);  // only the broken photo is tried again
  EXPECT_EQ(again->made, 0u);
  EXPECT_EQ(again->skipped, 1u);
  EXPECT_EQ(thumbnail_run_summary_json({1, 2, 3, 4, 0.5}),
            "{\"made\":2,\"failed\":3,\"skipped\":4,\"seconds\":0.500}");
}

}  // namespace
}  // namespace torvel
