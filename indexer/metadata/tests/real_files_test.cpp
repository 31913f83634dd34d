// Files made by ffmpeg and tagged by exiftool at test time, read by our readers and compared with
// what exiftool and ffprobe report of the same files. Skipped when the tools are absent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "indexer/exif/exif_reader.h"
#include "indexer/metadata/capture_metadata.h"
#include "indexer/metadata/tests/fixtures.h"

namespace torvel {
namespace {

// Generates pictures and clips with ffmpeg, tags the pictures with exiftool, then reads each file
// twice: through read_file_metadata and through the external tool's JSON report. The two answers
// are compared field by field, after the tool's value is turned into the form our reader uses.
// This check of the shell's exit status decides in the fixture's SetUp whether the tests run at
// all. Both tests write into the fixture's directory and put the file name in each assertion,
// because one loop covers several formats.
bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// gtest does not run a test's body when SetUp skips, so the tests may rely on dir_ being set and
// on the three tools being present.
class RealFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("ffmpeg") || !have("exiftool") || !have("ffprobe"))
      GTEST_SKIP() << "ffmpeg, ffprobe or exiftool not installed";
    // The anchor file is written only to learn which directory the fixtures use; its parent then
    // receives the generated media.
    dir_ = testing::write_temp("real-anchor", {}).parent_path();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(RealFiles, PhotoFieldsAgreeWithExiftool) {
  const std::string jpg = path("real.jpg"), png = path("real.png"), tif = path("real.tif");
  testing::run_command("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=1 -frames:v 1 '" + jpg +
                       "'");
  testing::run_command("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 '" + png +
                       "'");
  testing::run_command("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 '" + tif +
                       "'");
  // One exiftool call tags all three files, so every format must yield the same values. The #
  // after Orientation writes the raw number 6 instead of a description. EXIF keeps a coordinate as
  // a magnitude plus a reference letter, so W exercises the sign of the longitude.
  testing::run_command(
      "exiftool -q -overwrite_original -Model='Real Cam' -Orientation#=6 "
      "-DateTimeOriginal='2021:07:04 18:30:15' -OffsetTimeOriginal=+02:00 "
      "-GPSLatitude=48.8583 -GPSLatitudeRef=N -GPSLongitude=2.2945 -GPSLongitudeRef=W '" +
      jpg + "' '" + png + "' '" + tif + "'");
  for (const std::string& file : {jpg, png, tif}) {
    // With -n exiftool prints plain numbers, which makes orientation and coordinates comparable
    // without parsing text. With -j it prints an array of one object per file, hence the [0].
    auto theirs = nlohmann::json::parse(
        testing::run_command("exiftool -j -n -Model -Orientation -DateTimeOriginal -GPSLatitude -GPSLongitude "
                             "-ImageWidth -ImageHeight '" +
                             file + "'"))[0];
    auto ours = read_file_metadata(file, false);
    // An ASSERT rather than an EXPECT, since the lines below dereference the result; a failure
    // here ends the test and leaves the remaining formats unchecked.
    ASSERT_TRUE(ours) << file << ": " << ours.error();
    EXPECT_EQ(ours->camera, theirs["Model"].get<std::string>()) << file;
    EXPECT_EQ(ours->orientation, theirs["Orientation"].get<int>()) << file;
    // exiftool gives the stored size; ours is as displayed (exchanged for orientation 6).
    EXPECT_EQ(ours->width, theirs["ImageHeight"].get<std::uint32_t>()) << file;
    // For the JPEG, stored as 320x240, orientation 6 turns the picture a quarter, so we must
    // report 240 wide and 320 high.
    EXPECT_EQ(ours->height, theirs["ImageWidth"].get<std::uint32_t>()) << file;
    EXPECT_EQ(ours->taken_at, parse_exif_datetime(theirs["DateTimeOriginal"].get<std::string>())) << file;
    ASSERT_TRUE(ours->gps) << file;
    EXPECT_NEAR(ours->gps->lat, theirs["GPSLatitude"].get<double>(), 1e-6) << file;
    EXPECT_NEAR(ours->gps->lon, theirs["GPSLongitude"].get<double>(), 1e-6) << file;
    // The JPEG path never carries an offset; the container parser pairs OffsetTimeOriginal.
    EXPECT_EQ(ours->tz_offset_min, file == jpg ? std::nullopt : std::optional<std::int32_t>(120)) << file;
  }
}

TEST_F(RealFiles, VideoFieldsAgreeWithFfprobe) {
  for (const char* ext : {"mp4", "mov", "mkv", "webm"}) {
    const std::string file = path(std::string("real.") + ext);
    // At 25 frames a second, 2.4 seconds make 60 frames. The lavfi source has no sound, so the
    // video is the only stream and streams[0] below is that one.
    testing::run_command(
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25 -t 2.4 "
        "-metadata creation_time=2022-03-04T05:06:07Z '" +
        file + "'");
    auto probe = nlohmann::json::parse(
        testing::run_command("ffprobe -v error -print_format json -show_format -show_streams '" + file + "'"));
    auto ours = read_file_metadata(file, true);
    ASSERT_TRUE(ours) << file << ": " << ours.error();
    const auto& video = probe["streams"][0];
    EXPECT_EQ(ours->width, video["width"].get<std::uint32_t>()) << file;
    EXPECT_EQ(ours->height, video["height"].get<std::uint32_t>()) << file;
    const double seconds = std::stod(probe["format"]["duration"].get<std::string>());
    ASSERT_TRUE(ours->duration_ms) << file;
    // ffprobe gives seconds as text and ours is in milliseconds, so about 2400 is expected. The 50
    // ms of slack is a little more than one frame of 40 ms.
    EXPECT_NEAR(double(*ours->duration_ms), seconds * 1000, 50) << file;
    const std::string created = probe["format"]["tags"]["creation_time"].get<std::string>();
    // The first 19 characters drop any fraction and the Z. Replacing three separators then turns
    // 2022-03-04T05:06:07 into 2022:03:04 05:06:07, the form parse_exif_datetime is given in the
    // photo test too.
    std::string exif_form = created.substr(0, 19);
    exif_form[4] = exif_form[7] = ':';
    exif_form[10] = ' ';
    EXPECT_EQ(ours->taken_at, parse_exif_datetime(exif_form)) << file;
    EXPECT_EQ(ours->tz_offset_min, 0) << file;  // the containers store UTC
  }
}

}  // namespace
}  // namespace torvel
