/*
 * Checks how EXIF tags become the labelled rows of camera information, in English and Japanese.
 * Most cases build a small TIFF block from a TiffSpec, parse it through exif_of and compare the
 * resulting text, so no image file is involved. The last test also writes temporary files and goes
 * through camera_info_rows, which takes a path.
 */
#include <gtest/gtest.h>

#include "indexer/metadata/camera_info.h"
#include "indexer/metadata/tests/fixtures.h"

namespace torvel {
namespace {

using namespace torvel::testing;

// EXPECT_TRUE records a failed parse but does not stop the test, so an empty ExifData is returned
// instead of dereferencing the failed result.
ExifData exif_of(const TiffSpec& desc) {
  auto exif = parse_tiff_block(tiff_block(desc));
  EXPECT_TRUE(exif);
  return exif ? *exif : ExifData{};
}

// Make and model go into IFD 0 and the other eight tags into the EXIF group. The tests rely on
// each tag giving exactly one row.
TiffSpec all_ten_tags() {
  TiffSpec desc;
  desc.ifd0 = {ascii(0x010F, "Acme"), ascii(0x0110, "Cam One")};
  desc.exif = {ascii(0xA434, "Lens 50"),
               rationals(0x920A, {{50, 1}}),
               u16(0xA405, 75),
               rationals(0x829D, {{28, 10}}),
               rationals(0x829A, {{1, 250}}),
               u16(0x8827, 200),
               srational(0x9204, -1, 3),
               u16(0x9209, 0)};
  return desc;
}

TEST(CameraInfo, AllTenRowsInOrderInBothLanguages) {
  const ExifData exif = exif_of(all_ten_tags());
  // The row order is part of the expectation. The values follow from the tags above: 28/10 is
  // f/2.8, -1/3 is rounded to -0.33, and a flash value of 0 has its lowest bit clear, hence "No".
  const std::vector<CameraInfoRow> en = {{"Make", "Acme"},
                                         {"Model", "Cam One"},
                                         {"Lens", "Lens 50"},
                                         {"Focal length", "50 mm"},
                                         {"35mm equivalent", "75 mm"},
                                         {"Aperture", "f/2.8"},
                                         {"Shutter speed", "1/250 s"},
                                         {"ISO", "200"},
                                         {"Exposure compensation", "-0.33 EV"},
                                         {"Flash", "No"}};
  EXPECT_EQ(camera_info_rows_from_exif(exif, "en"), en);
  const auto ja = camera_info_rows_from_exif(exif, "ja");
  // An assertion, because the indexing below needs all ten rows. Numeric values stay the same in
  // Japanese, while labels and the flash answer are translated.
  ASSERT_EQ(ja.size(), 10u);
  EXPECT_EQ(ja[0], (CameraInfoRow{"メーカー", "Acme"}));
  EXPECT_EQ(ja[5], (CameraInfoRow{"絞り", "f/2.8"}));
  EXPECT_EQ(ja[9], (CameraInfoRow{"フラッシュ", "なし"}));
}

TEST(CameraInfo, ValueForms) {
  struct Case {
    const char* name;
    Tag tag;
    TagGroup group;
    std::optional<std::string> value;
  };
  // Exposure times below one second appear as 1/x with x the inverse: 3/10 gives 10/3, so 1/3.33,
  // and 10/16 gives 1/1.6. From one second up they are plain decimals, and 0/1, which has no
  // inverse, stays a fraction. Rounding comes before trimming zeros: 1.696 becomes 1.70 and then
  // 1.7, and -0.001 becomes 0 without its sign. Text that is blank or empty gives no row at all.
  const Case cases[] = {
      {"1/125", rationals(0x829A, {{1, 125}}), TagGroup::Exif, "1/125 s"},
      {"10/1250", rationals(0x829A, {{10, 1250}}), TagGroup::Exif, "1/125 s"},
      {"10/300", rationals(0x829A, {{10, 300}}), TagGroup::Exif, "1/30 s"},
      {"3/10", rationals(0x829A, {{3, 10}}), TagGroup::Exif, "1/3.33 s"},
      {"3/1000", rationals(0x829A, {{3, 1000}}), TagGroup::Exif, "1/333.33 s"},
      {"2/1", rationals(0x829A, {{2, 1}}), TagGroup::Exif, "2 s"},
      {"13/10", rationals(0x829A, {{13, 10}}), TagGroup::Exif, "1.3 s"},
      {"30/1", rationals(0x829A, {{30, 1}}), TagGroup::Exif, "30 s"},
      {"0/1", rationals(0x829A, {{0, 1}}), TagGroup::Exif, "0/1 s"},
      {"35mm 0", u16(0xA405, 0), TagGroup::Exif, "unknown mm"},
      {"35mm 50", u16(0xA405, 50), TagGroup::Exif, "50 mm"},
      {"several values", rationals(0x920A, {{24, 1}, {70, 1}}), TagGroup::Exif, "24, 70 mm"},
      // Decimals as people read them: two at most, no trailing zeros, no sign on a zero.
      {"phone focal length", rationals(0x920A, {{673500, 65536}}), TagGroup::Exif, "10.28 mm"},
      {"focal length 4.25", rationals(0x920A, {{425, 100}}), TagGroup::Exif, "4.25 mm"},
      {"f-number 1.80", rationals(0x829D, {{180, 100}}), TagGroup::Exif, "f/1.8"},
      {"f-number 1.696", rationals(0x829D, {{1696, 1000}}), TagGroup::Exif, "f/1.7"},
      {"bias 2/3", srational(0x9204, 2, 3), TagGroup::Exif, "0.67 EV"},
      {"bias -1/1000", srational(0x9204, -1, 1000), TagGroup::Exif, "0 EV"},
      {"exposure 10/16", rationals(0x829A, {{10, 16}}), TagGroup::Exif, "1/1.6 s"},
      {"exposure 15/10", rationals(0x829A, {{15, 10}}), TagGroup::Exif, "1.5 s"},
      {"non-ASCII bytes", ascii(0x010F, "Caf\xc3\xa9 \"x\""), TagGroup::Tiff, "Caf\\xc3\\xa9 \\\"x\\"},
      {"make of spaces", ascii(0x010F, "    "), TagGroup::Tiff, std::nullopt},
      {"empty lens", ascii(0xA434, ""), TagGroup::Exif, std::nullopt},
      {"ISO of another type", rationals(0x8827, {{400, 1}}), TagGroup::Exif, "400/1"},
  };
  for (const auto& c : cases) {
    TiffSpec desc;
    (c.group == TagGroup::Tiff ? desc.ifd0 : desc.exif).push_back(c.tag);
    const ExifData exif = exif_of(desc);
    // Stays empty when the field yields no row, which is what the std::nullopt cases expect.
    std::optional<std::string> got;
    for (const auto& field : kCameraInfoFields)
      if (field.tag == c.tag.tag)
        if (auto row = camera_info_row(exif, "en", field)) got = row->second;
    EXPECT_EQ(got, c.value) << c.name;
  }
}

TEST(CameraInfo, FlashBitAndFilesWithoutExif) {
  // 0x19 and 0x18 differ only in the lowest bit, so the other bits set in both must not affect the
  // answer.
  for (auto [value, text] : {std::pair{0x19, "Yes"}, std::pair{0x18, "No"}}) {
    TiffSpec desc;
    desc.exif = {u16(0x9209, std::uint16_t(value))};
    const auto rows = camera_info_rows_from_exif(exif_of(desc), "en");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (CameraInfoRow{"Flash", text}));
  }
  // The same ten tags, now read back from a JPEG on disk. A PNG, an MP4 and a path that does not
  // exist must each give an empty list rather than an error.
  const auto with_exif = write_temp("info.jpg", jpeg_with_exif(encode_jpeg(8, 8), tiff_block(all_ten_tags())));
  EXPECT_EQ(camera_info_rows(with_exif, "en").size(), 10u);
  EXPECT_TRUE(camera_info_rows(write_temp("info.png", png_with_exif(4, 4, {})), "en").empty());
  EXPECT_TRUE(camera_info_rows(write_temp("info.mp4", mp4(0, 600, 600, 4, 4)), "en").empty());
  EXPECT_TRUE(camera_info_rows("/nonexistent/gone.jpg", "en").empty());
}

}  // namespace
}  // namespace torvel
