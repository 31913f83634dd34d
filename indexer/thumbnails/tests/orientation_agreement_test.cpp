// One file, one reading of its EXIF Orientation: the size the scan catalogues, the thumbnail the
// thumbnail run makes and the picture the viewer is served all turn the same way, whatever type the
// tag is stored as.
#include <gtest/gtest.h>

#include <limits>

#include "indexer/files/tests/temp_dir.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/imaging/tests/image_fixtures.h"
#include "indexer/metadata/capture_metadata.h"
#include "indexer/thumbnails/thumbnail_render.h"

namespace torvel {
namespace {

using testing::Bytes;

// A square counts as not portrait, so this tells a turned picture from an unturned one only if the
// stored sides differ.
bool portrait(std::uint32_t width, std::uint32_t height) { return height > width; }

// Orientation values 5 to 8 swap width and height, so a 96 x 64 picture becomes portrait exactly
// when such a value is applied. Comparing sizes shows whether the axes were swapped, not in which
// direction the picture was turned.
TEST(OrientationAgreement, ScanThumbnailAndViewerTurnAFileAlike) {
  const Rgb8Image stored = testing::marked_image(96, 64);
  const Bytes jpeg = testing::jpeg_file(stored);
  const Bytes png = testing::png_file(stored);
  // These are the TIFF field type codes: 3 is a 16-bit unsigned value and 4 a 32-bit one.
  constexpr std::uint16_t kShort = 3, kLong = 4;
  struct Case {
    const char* name;
    Bytes bytes;
    bool turned;  // the value is 5 to 8: shown 64 x 96
  };
  // The value 65542 is 65536 + 6, so its low 16 bits read as 6. A reader that narrows the number
  // before checking its range would turn the picture, while the others would not. The values 0, 9
  // and 65535 lie outside 1 to 8 and leave the picture as stored.
  const Case cases[] = {
      {"short-6.jpg", testing::jpeg_with_exif(jpeg, testing::exif_tiff(6, kShort)), true},
      {"long-6.jpg", testing::jpeg_with_exif(jpeg, testing::exif_tiff(6, kLong)), true},
      {"long-65542.jpg", testing::jpeg_with_exif(jpeg, testing::exif_tiff(65542, kLong)), false},
      {"short-0.jpg", testing::jpeg_with_exif(jpeg, testing::exif_tiff(0, kShort)), false},
      {"short-9.jpg", testing::jpeg_with_exif(jpeg, testing::exif_tiff(9, kShort)), false},
      {"short-65535.jpg", testing::jpeg_with_exif(jpeg, testing::exif_tiff(65535, kShort)), false},
      {"be-short-6.jpg", testing::jpeg_with_exif(jpeg, testing::exif_tiff(6, kShort, 1, true)), true},
      {"be-long-6.jpg", testing::jpeg_with_exif(jpeg, testing::exif_tiff(6, kLong, 1, true)), true},
      {"be-long-65542.jpg", testing::jpeg_with_exif(jpeg, testing::exif_tiff(65542, kLong, 1, true)), false},
      {"be-short-9.jpg", testing::jpeg_with_exif(jpeg, testing::exif_tiff(9, kShort, 1, true)), false},
      {"long-6.png", testing::png_with_exif(png, testing::exif_tiff(6, kLong)), true},
      {"long-65542.png", testing::png_with_exif(png, testing::exif_tiff(65542, kLong)), false},
  };
  testing::TempDir dir;
  const VideoServices video = with_video_stand_ins({});
  for (const Case& c : cases) {
    const auto path = dir.path() / c.name;
    testing::write_bytes(path, c.bytes);

    auto scanned = read_file_metadata(path, false);
    ASSERT_TRUE(scanned) << c.name << ": " << scanned.error();
    EXPECT_EQ(portrait(scanned->width, scanned->height), c.turned)
        << c.name << ": catalogued " << scanned->width << "x" << scanned->height;

    auto thumb = make_thumbnail(path, true, video);
    ASSERT_TRUE(thumb) << c.name << ": " << thumb.error().describe();
    EXPECT_EQ(portrait(thumb->width, thumb->height), c.turned)
        << c.name << ": thumbnail " << thumb->width << "x" << thumb->height;

    // The first byte decides, not the file name: a JPEG starts with FF and a PNG with 89.
    if (c.bytes[0] != 0xFF) continue;  // the viewer downscales JPEGs only
    // The limit of 48 is below both stored sides, so the picture has to be reduced and the
    // orientation must survive that step.
    auto shown = downscale_jpeg_for_display(c.bytes, 48);
    // Two levels are checked: that the call succeeded, and that it returned a picture.
    ASSERT_TRUE(shown && *shown) << c.name;
    auto picture = decode_jpeg_scaled(**shown, std::numeric_limits<std::uint32_t>::max());
    ASSERT_TRUE(picture) << c.name;
    EXPECT_EQ(portrait(picture->width, picture->height), c.turned)
        << c.name << ": served " << picture->width << "x" << picture->height;
  }
}

}  // namespace
}  // namespace torvel
