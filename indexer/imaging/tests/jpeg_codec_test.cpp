/*
 * Checks the JPEG codec end to end: pictures are built in memory, encoded, then scaled, decoded or
 * re-encoded, and their sizes, colours or errors are compared with values worked out by hand. A
 * target of the largest 32-bit number stands for full size, since no scale can reach it. The
 * damaged-input tests start from a valid encoded file and edit its bytes, finding the frame and
 * scan headers through a small segment walker.
 */
#include "indexer/imaging/jpeg_codec.h"

#include <gtest/gtest.h>

#include <limits>

#include "indexer/imaging/tests/image_fixtures.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

using testing::jpeg_file;
using testing::solid_image;

// The offset of the first `marker` segment (its FF byte) of a JPEG written by encode_jpeg.
std::size_t jpeg_segment_at(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker) {
  // Starts behind the two-byte start marker and hops by segment length, which counts its own two
  // bytes but not the marker. The walk is valid only up to the scan header, as coded data has no
  // lengths. When the marker is absent the result is just where the walk stopped, so callers must
  // ask for one that exists.
  std::size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos + 1] != marker)
    pos += 2 + (std::size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3]);
  return pos;
}

TEST(JpegScale, ChoosesSmallestFactorReachingTarget) {
  struct Case {
    std::uint32_t long_edge, target;
    JpegScale expected;
  };
  // A factor qualifies once the scaled long edge equals the target, so 3000 at 1/2 is enough for
  // 1500. For 200 the next lower step, 10/8, gives only 250. When no factor reaches the target the
  // answer is 1/1, not the largest enlargement.
  const Case cases[] = {
      {6000, 256, {1, 8}},  // 750 px
      {200, 256, {11, 8}},  // 275 px: factors above 1/1 take part
      {127, 256, {1, 1}},   // 2/1 reaches only 254: full size
      {3000, 1500, {1, 2}}, {4000, std::numeric_limits<std::uint32_t>::max(), {1, 1}}, {256, 256, {1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_jpeg_scale(c.long_edge, c.target), c.expected) << c.long_edge << " -> " << c.target;
  }
}

TEST(DecodeJpegScaled, DecodesAtTheScaledSize) {
  const auto jpeg = jpeg_file(solid_image(6000, 4000, {10, 200, 30}), 50);
  auto image = decode_jpeg_scaled(jpeg, 256);
  ASSERT_TRUE(image) << image.error().text;
  EXPECT_EQ(image->width, 750u);
  EXPECT_EQ(image->height, 500u);
  EXPECT_EQ(image->pixels.size(), 750u * 500u * 3u);

  auto small = decode_jpeg_scaled(jpeg_file(solid_image(200, 100, {0, 0, 0})), 256);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 275u);
  EXPECT_EQ(small->height, 138u);  // ceil(100 * 11 / 8)
}

TEST(DecodeJpegScaled, RejectsDataThatIsNotJpeg) {
  // A plausible start: the segment claims 0x0102 = 258 bytes, but the data ends after one more.
  const std::vector<std::uint8_t> junk = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  EXPECT_FALSE(decode_jpeg_scaled(junk, 256));
  EXPECT_FALSE(decode_jpeg_scaled({}, 256));
}

TEST(EncodeJpeg, QualityOutsideRangeAndShortBuffersFail) {
  const Rgb8Image image = solid_image(8, 8, {1, 2, 3});
  EXPECT_FALSE(encode_jpeg(image, 0));
  EXPECT_FALSE(encode_jpeg(image, 101));
  EXPECT_TRUE(encode_jpeg(image, 1));
  EXPECT_TRUE(encode_jpeg(image, 100));
  Rgb8Image short_buffer = image;
  // An 8 x 8 image needs 192 bytes; the encoder has to notice the mismatch before reading the
  // rows.
  short_buffer.pixels.resize(10);
  EXPECT_FALSE(encode_jpeg(short_buffer, 80));
}

TEST(EncodeJpeg, RoundTripsSizeAndColour) {
  // Neither side is a multiple of 8, so padding added to fill the coded blocks must not show in
  // the decoded size.
  auto bytes = encode_jpeg(solid_image(33, 17, {200, 100, 50}), 90);
  ASSERT_TRUE(bytes);
  auto back = decode_jpeg_scaled(*bytes, std::numeric_limits<std::uint32_t>::max());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 33u);
  EXPECT_EQ(back->height, 17u);
  // JPEG is lossy, hence a tolerance instead of equality.
  EXPECT_NEAR(back->pixels[0], 200, 4);
  EXPECT_NEAR(back->pixels[1], 100, 4);
  EXPECT_NEAR(back->pixels[2], 50, 4);
}

TEST(DownscaleJpegForDisplay, ReencodesOnlyAtTwiceTheMaximum) {
  const auto jpeg = jpeg_file(solid_image(3000, 2000, {50, 60, 70}), 40);
  auto reencoded = downscale_jpeg_for_display(jpeg, 1500);
  ASSERT_TRUE(reencoded);
  ASSERT_TRUE(reencoded->has_value());
  auto decoded = decode_jpeg_scaled(**reencoded, std::numeric_limits<std::uint32_t>::max());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 1500u);
  EXPECT_EQ(decoded->height, 1000u);

  // Twice 1501 is 3002, just above the 3000 long edge. The call then succeeds with an empty
  // optional, which callers must tell apart from the failure that junk gives.
  auto unchanged = downscale_jpeg_for_display(jpeg, 1501);
  ASSERT_TRUE(unchanged);
  EXPECT_FALSE(unchanged->has_value());

  const std::vector<std::uint8_t> junk = {1, 2, 3};
  EXPECT_FALSE(downscale_jpeg_for_display(junk, 10));
}

TEST(DownscaleJpegForDisplay, AppliesTheExifOrientation) {
  const auto jpeg =
      testing::jpeg_with_exif(jpeg_file(solid_image(800, 400, {9, 9, 9}), 40), testing::exif_tiff(6));
  // The 1/2 scale gives 400 x 200, and orientation 6 then swaps the sides.
  auto out = downscale_jpeg_for_display(jpeg, 400);
  ASSERT_TRUE(out && out->has_value());
  auto decoded = decode_jpeg_scaled(**out, std::numeric_limits<std::uint32_t>::max());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 200u);
  EXPECT_EQ(decoded->height, 400u);
}

// A frame header stating 65500 x 65500 over a scan without a single coded byte: TurboJPEG would
// only warn and paint 12 GB of grey (the display road at a scaled size). The refusal comes before
// any of it is allocated, so the error is the check's own, not the size bound's or the decoder's.
TEST(DecodeJpegScaled, AHugeFrameOverAnEmptyScanHasNoPictureData) {
  std::vector<std::uint8_t> jpeg = jpeg_file(solid_image(16, 16, {90, 90, 90}));
  const std::size_t sof = jpeg_segment_at(jpeg, 0xC0);
  // Height and width follow the marker, the length and the precision byte, at offsets 5 and 7.
  // 0xFFDC is 65500.
  for (std::size_t at : {sof + 5, sof + 7}) {
    jpeg[at] = 0xFF;
    jpeg[at + 1] = 0xDC;
  }
  const std::size_t sos = jpeg_segment_at(jpeg, 0xDA);
  const std::size_t header_end = sos + 2 + (std::size_t{jpeg[sos + 2]} << 8 | jpeg[sos + 3]);
  std::vector<std::uint8_t> ended(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(header_end));
  // Copied before the end marker is appended, so this variant stops right after the scan header.
  const std::vector<std::uint8_t> cut = ended;
  ended.insert(ended.end(), {0xFF, 0xD9});
  std::vector<std::uint8_t> no_scan(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(sos));
  no_scan.insert(no_scan.end(), {0xFF, 0xD9});
  const std::string expected = translate_message(current_locale(), "image.no_picture_data");
  // Without any scan header the decoder refuses the stream itself; the text may be its own.
  const struct {
    const char* name;
    const std::vector<std::uint8_t>& bytes;
    bool own_text;
  } cases[] = {{"end marker after the scan header", ended, true},
               {"file ends after the scan header", cut, true},
               {"no scan at all", no_scan, false}};
  for (const auto& c : cases) {
    // The targets cover both ends of the scaling: 65500 / 8 rounds up to 8188, the largest target
    // 1/8 still reaches, and the maximum asks for full size.
    for (std::uint32_t target : {256u, 8188u, std::numeric_limits<std::uint32_t>::max()}) {
      auto image = decode_jpeg_scaled(c.bytes, target);
      ASSERT_FALSE(image) << c.name << " at " << target;
      if (c.own_text) {
        EXPECT_EQ(image.error().text, expected) << c.name << " at " << target;
      }
    }
    EXPECT_FALSE(downscale_jpeg_for_display(c.bytes, 4094)) << c.name;
  }
}

// A JPEG cut at 90 % still gives its picture: full size, the rows that arrived intact.
TEST(DecodeJpegScaled, AJpegCutShortStillGivesItsPartialPicture) {
  const std::vector<std::uint8_t> whole = jpeg_file(testing::marked_image(256, 256), 90);
  // The red mark fills the top 64 rows, which are coded first and so lie well before the cut.
  const std::vector<std::uint8_t> cut(whole.begin(),
                                      whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 9 / 10));
  auto image = decode_jpeg_scaled(cut, std::numeric_limits<std::uint32_t>::max());
  ASSERT_TRUE(image) << image.error().describe();
  ASSERT_EQ(image->width, 256u);
  ASSERT_EQ(image->height, 256u);
  EXPECT_EQ(testing::mark_corner(*image), 0);
}

}  // namespace
}  // namespace torvel
