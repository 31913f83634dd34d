// Photos from real cameras and phones, as Debian ships them with the test data of a Go EXIF library
// (package golang-github-rwcarlsen-goexif-dev), read by our readers and compared with what exiftool
// reports of the same bytes at test time. exiftool's values are turned into ours by the field rules:
// size as displayed, DateTimeOriginal else DateTime, no offset on the JPEG path, Model of IFD 0
// trimmed, no position at exactly (0, 0). Skipped when the package or exiftool is absent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "indexer/metadata/capture_metadata.h"
#include "indexer/metadata/tests/fixtures.h"

namespace torvel {
namespace {

using testing::Bytes;

const std::filesystem::path kSampleDir = "/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif";

// Different makes, both byte orders, orientations 1, 6 and 8, positions north-east, north-west and
// (0, 0), a Model padded with spaces, a file with DateTime only, and GPS values stored as text.
struct Sample {
  const char* file;
  bool gps_as_text;  // GPSLatitude/GPSLongitude are ASCII, not three rationals: no position
};
const Sample kSamples[] = {
    {"sample1.jpg", false},                                               // Nikon D2H
    {"samples/has-lens-info.jpg", false},                                 // iPhone 4S
    {"samples/2012-12-19-21-38-40-sep-temple_square1.jpg", false},        // HTC, west
    {"samples/2011-05-07-13-02-49-sep-2011-05-07-13-02-49a.jpg", false},  // HTC, (0, 0)
    {"samples/2008-06-06-13-29-29-sep-2008-06-06-13-29-29a.jpg", false},  // Canon, 6
    {"samples/2007-01-17-21-49-44-sep-2007-01-17-21-49-44a.jpg", false},  // padded Model
    {"samples/f8-exif.jpg", false},                                       // DateTime only
    {"samples/geodegrees_as_string.jpg", true},                           // text GPS
};

bool is_frame_header(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Most files of the set are heads that stop inside a segment after the EXIF one, before any frame
// header; exiftool refuses such a file whole. The complete segments are kept and the marker chain
// is closed with an 8 x 8 baseline frame header and EOI, so both readers see the same EXIF in a
// well-formed file. A file that reaches its frame header is kept as it is.
Bytes closed_jpeg(const Bytes& b) {
  std::size_t pos = 2;
  while (pos + 4 <= b.size() && b[pos] == 0xFF) {
    if (b[pos + 1] == 0xDA || is_frame_header(b[pos + 1])) return b;
    const std::size_t len = std::size_t(b[pos + 2]) << 8 | b[pos + 3];
    if (pos + 2 + len > b.size()) break;
    pos += 2 + len;
  }
  Bytes out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(pos));
  const Bytes tail = {0xFF, 0xC0, 0, 17, 8, 0, 8, 0, 8, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 0xFF, 0xD9};
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// "YYYY:MM:DD HH:MM:SS" as milliseconds of the recorded wall clock, counted as if it were UTC.
std::optional<std::int64_t> wall_ms(const nlohmann::json& v) {
  int y, mo, d, h, mi, s;
  if (!v.is_string() ||
      std::sscanf(v.get<std::string>().c_str(), "%d:%d:%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(unsigned(mo)),
                                         std::chrono::day(unsigned(d))};
  if (!date.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return ((days * 86400) + h * 3600 + mi * 60 + s) * 1000;
}

// exiftool prints a Model such as "6350" as a number.
std::string model_text(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

TEST(CameraSamples, FieldsAgreeWithExiftool) {
  if (!std::filesystem::exists(kSampleDir / "sample1.jpg"))
    GTEST_SKIP() << "golang-github-rwcarlsen-goexif-dev not installed";
  if (std::system("command -v exiftool >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool not installed";

  std::vector<std::filesystem::path> files;
  std::string list;
  for (const Sample& sample : kSamples) {
    std::ifstream in(kSampleDir / sample.file, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(bytes.size(), 4u) << sample.file;
    files.push_back(
        testing::write_temp(std::filesystem::path(sample.file).filename().string(), closed_jpeg(bytes)));
    list += " '" + files.back().string() + "'";
  }
  const auto report = nlohmann::json::parse(
      testing::run_command("exiftool -q -j -n -G1 -File:ImageWidth -File:ImageHeight -IFD0:Orientation "
                           "-ExifIFD:DateTimeOriginal -IFD0:ModifyDate -IFD0:Model -Composite:GPSLatitude "
                           "-Composite:GPSLongitude" +
                           list));
  std::map<std::string, nlohmann::json> by_file;
  for (const auto& entry : report) by_file[entry["SourceFile"].get<std::string>()] = entry;

  for (std::size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(by_file.count(files[i].string())) << files[i];
    const auto& theirs = by_file[files[i].string()];
    SCOPED_TRACE(kSamples[i].file);
    auto ours = read_file_metadata(files[i], false);
    ASSERT_TRUE(ours) << ours.error();

    const auto orientation = theirs.value("IFD0:Orientation", nlohmann::json(1));
    EXPECT_EQ(ours->orientation, orientation.get<int>());
    const bool exchanged = ours->orientation >= 5 && ours->orientation <= 8;
    const auto w = theirs["File:ImageWidth"].get<std::uint32_t>();
    const auto h = theirs["File:ImageHeight"].get<std::uint32_t>();
    EXPECT_EQ(ours->width, exchanged ? h : w);
    EXPECT_EQ(ours->height, exchanged ? w : h);

    const auto when = theirs.contains("ExifIFD:DateTimeOriginal")
                          ? theirs["ExifIFD:DateTimeOriginal"]
                          : theirs.value("IFD0:ModifyDate", nlohmann::json());
    EXPECT_EQ(ours->taken_at, wall_ms(when));
    EXPECT_EQ(ours->tz_offset_min, std::nullopt);

    std::optional<std::string> camera;
    if (theirs.contains("IFD0:Model")) {
      std::string text = model_text(theirs["IFD0:Model"]);
      const auto b = text.find_first_not_of(" \"");
      const auto e = text.find_last_not_of(" \"");
      if (b != std::string::npos) camera = text.substr(b, e - b + 1);
    }
    EXPECT_EQ(ours->camera, camera);

    const bool has_position = theirs.contains("Composite:GPSLatitude") &&
                              theirs.contains("Composite:GPSLongitude") && !kSamples[i].gps_as_text &&
                              !(theirs["Composite:GPSLatitude"].get<double>() == 0 &&
                                theirs["Composite:GPSLongitude"].get<double>() == 0);
    ASSERT_EQ(ours->gps.has_value(), has_position);
    if (has_position) {
      EXPECT_NEAR(ours->gps->lat, theirs["Composite:GPSLatitude"].get<double>(), 1e-9);
      EXPECT_NEAR(ours->gps->lon, theirs["Composite:GPSLongitude"].get<double>(), 1e-9);
    }
  }
}

}  // namespace
}  // namespace torvel
