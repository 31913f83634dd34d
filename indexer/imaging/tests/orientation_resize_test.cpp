/*
 * Checks the steps between a decoded picture and a finished thumbnail: reading the EXIF
 * orientation, applying it, shrinking to fit, averaging the colour and encoding. Orientation is
 * tested pixel by pixel on an image that stores its own coordinates, while the resize tests
 * compare sizes and look for lost or overwritten pixels. The last tests run the thumbnail
 * functions as a whole, where the fit comes before the rotation and an undecodable input must give
 * an error.
 */
#include <gtest/gtest.h>

#include "indexer/imaging/exif_orientation.h"
#include "indexer/imaging/resize.h"
#include "indexer/imaging/tests/image_fixtures.h"
#include "indexer/imaging/thumbnail_image.h"

namespace torvel {
namespace {

using testing::Bytes;

// A W x H image whose pixel (x, y) holds its own coordinates, so a transform can be checked pixel
// by pixel against the table.
Rgb8Image coordinate_image(std::uint32_t w, std::uint32_t h) {
  Rgb8Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Coordinates are stored in single bytes, so they identify a pixel only while both sides are
      // at most 256.
      std::uint8_t* p = &img.pixels[(std::size_t{y} * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 7;
    }
  return img;
}

TEST(ApplyExifOrientation, MovesEverySourcePixelAsTheTableSays) {
  // Both are constants, so the lambdas below can use them without capturing; a capture would stop
  // them from converting to the plain function pointer in Case.
  const std::uint32_t W = 4, H = 2;
  struct Case {
    std::uint16_t value;
    bool swaps;
    std::pair<std::uint32_t, std::uint32_t> (*to)(std::uint32_t x, std::uint32_t y);
  };
  // Each function maps a source position to its place in the result. Values 5 to 8 exchange the
  // axes: under 8, the source's top-right pixel (3, 0) lands at (0, 0) of a 2 x 4 image.
  const Case cases[] = {
      {2, false,
       [](std::uint32_t x, std::uint32_t y) {
         return std::pair{W - 1 - x, y};
       }},
      {3, false,
       [](std::uint32_t x, std::uint32_t y) {
         return std::pair{W - 1 - x, H - 1 - y};
       }},
      {4, false,
       [](std::uint32_t x, std::uint32_t y) {
         return std::pair{x, H - 1 - y};
       }},
      {5, true,
       [](std::uint32_t x, std::uint32_t y) {
         return std::pair{y, x};
       }},
      {6, true,
       [](std::uint32_t x, std::uint32_t y) {
         return std::pair{H - 1 - y, x};
       }},
      {7, true,
       [](std::uint32_t x, std::uint32_t y) {
         return std::pair{H - 1 - y, W - 1 - x};
       }},
      {8, true,
       [](std::uint32_t x, std::uint32_t y) {
         return std::pair{y, W - 1 - x};
       }},
  };
  for (const Case& c : cases) {
    Rgb8Image out = apply_exif_orientation(coordinate_image(W, H), c.value);
    ASSERT_EQ(out.width, c.swaps ? H : W) << c.value;
    ASSERT_EQ(out.height, c.swaps ? W : H) << c.value;
    // The loop runs over the source, not the result. Since the mapping is one-to-one and the areas
    // are equal, this still covers the whole output.
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x) {
        auto [dx, dy] = c.to(x, y);
        auto p = testing::pixel(out, dx, dy);
        EXPECT_EQ(p.r, x) << "orientation " << c.value;
        EXPECT_EQ(p.g, y) << "orientation " << c.value;
      }
  }
  // Orientation 6 on 4 x 2: the top-right pixel of the result is the source's top-left one.
  auto six = apply_exif_orientation(coordinate_image(4, 2), 6);
  EXPECT_EQ(testing::pixel(six, 1, 0).r, 0);
  EXPECT_EQ(testing::pixel(six, 1, 0).g, 0);
}

TEST(ApplyExifOrientation, OtherValuesKeepTheSameBuffer) {
  for (std::uint16_t value : {0, 1, 9, 65535}) {
    Rgb8Image img = coordinate_image(4, 2);
    // Taken before the move. Finding the same address afterwards proves that the pixels were
    // handed through and not copied.
    const std::uint8_t* before = img.pixels.data();
    Rgb8Image out = apply_exif_orientation(std::move(img), value);
    EXPECT_EQ(out.pixels.data(), before) << value;
    EXPECT_EQ(out.width, 4u);
  }
}

TEST(ReadExifOrientation, FindsTheTagInEveryContainer) {
  auto exif_prefixed = [](Bytes tiff) {
    tiff.insert(tiff.begin(), {'E', 'x', 'i', 'f', 0, 0});
    return tiff;
  };
  const Bytes jpeg = testing::jpeg_file(testing::solid_image(16, 16, {1, 1, 1}));
  const Bytes png = testing::png_file(testing::solid_image(4, 4, {1, 1, 1}));
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint16_t expected;
  };
  // A missing tag, an unusable type or a zero count reads as 1, but a stored 0 comes back as 0, so
  // callers can meet values outside 1 to 8. A LONG above 16 bits becomes 65535; plain truncation
  // would turn 0x10008 into 8, a valid rotation.
  const Case cases[] = {
      {"jpeg short", testing::jpeg_with_exif(jpeg, testing::exif_tiff(6)), 6},
      {"jpeg long", testing::jpeg_with_exif(jpeg, testing::exif_tiff(6, 4)), 6},
      {"jpeg long above 16 bits", testing::jpeg_with_exif(jpeg, testing::exif_tiff(0x10008, 4)), 65535},
      {"jpeg byte", testing::jpeg_with_exif(jpeg, testing::exif_tiff(3, 1)), 3},
      {"jpeg rational type", testing::jpeg_with_exif(jpeg, testing::exif_tiff(6, 5)), 1},
      {"jpeg empty value", testing::jpeg_with_exif(jpeg, testing::exif_tiff(6, 3, 0)), 1},
      {"jpeg stored zero", testing::jpeg_with_exif(jpeg, testing::exif_tiff(0)), 0},
      {"jpeg big-endian", testing::jpeg_with_exif(jpeg, testing::exif_tiff(5, 3, 1, true)), 5},
      {"jpeg without exif", jpeg, 1},
      {"bare tiff", testing::exif_tiff(7), 7},
      {"png eXIf", testing::png_with_exif(png, testing::exif_tiff(8)), 8},
      {"png eXIf with the JPEG prefix", testing::png_with_exif(png, exif_prefixed(testing::exif_tiff(8))), 8},
      {"png without exif", png, 1},
      {"heif Exif item", testing::heif_with_exif(testing::exif_tiff(6)), 6},
      {"garbage", Bytes{1, 2, 3, 4, 5}, 1},
      {"empty", Bytes{}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(read_exif_orientation(c.bytes), c.expected) << c.name;
}

TEST(ReadExifOrientation, TruncatedBlocksNeverReadPastTheEnd) {
  const Bytes full =
      testing::jpeg_with_exif(testing::jpeg_file(testing::solid_image(8, 8, {1, 1, 1})), testing::exif_tiff(6));
  // The start marker and the whole EXIF segment take 50 bytes, so 80 lengths cut through each of
  // its fields and go on into the picture's own headers.
  for (std::size_t n = 0; n < 80 && n < full.size(); ++n) {
    // A separate copy is needed: a shortened view of the full file would still have valid bytes
    // behind it, and an overrun could go unnoticed.
    const Bytes cut(full.begin(), full.begin() + n);
    const std::uint16_t v = read_exif_orientation(cut);
    // A cut block either still yields its tag or counts as having none; a half-read value would
    // show up as some other number.
    EXPECT_TRUE(v == 1 || v == 6) << n;
  }
  const Bytes heif = testing::heif_with_exif(testing::exif_tiff(6));
  // The TIFF block lies at the very end of this file, so the longest cuts shorten the block itself
  // and leave the boxes pointing past the data.
  for (std::size_t n = 0; n < heif.size(); ++n) {
    const Bytes cut(heif.begin(), heif.begin() + n);
    const std::uint16_t v = read_exif_orientation(cut);
    EXPECT_TRUE(v == 1 || v == 6) << n;
  }
}

TEST(ResizeToFit, SizesFollowTheRoundingRule) {
  struct Case {
    std::uint32_t w, h, n, ew, eh;
  };
  // The long side becomes n and the other is scaled and rounded, with a floor of 1: 1000 x 3 gives
  // 0.77, hence 1, and 1 x 1000 would otherwise lose its width.
  const Case cases[] = {
      {6000, 4000, 256, 256, 171},                          // round(170.67)
      {750, 500, 256, 256, 171},   {1, 1000, 256, 1, 256},  // round(0.256) = 0 raised to 1
      {200, 100, 256, 200, 100},                            // never enlarges
      {256, 256, 256, 256, 256},   {1000, 3, 256, 256, 1},
  };
  for (const Case& c : cases) {
    auto out = resize_to_fit(testing::solid_image(c.w, c.h, {10, 20, 30}), c.n);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(out->height, c.eh) << c.w << "x" << c.h;
    EXPECT_EQ(out->pixels.size(), std::size_t{c.ew} * c.eh * 3);
  }
}

TEST(ResizeToFit, ZeroSidesPassAndShortBuffersFail) {
  // With no pixels there is nothing to scale, so the sides come back as they were, even though 10
  // exceeds the limit of 4.
  Rgb8Image empty{0, 10, {}};
  auto out = resize_to_fit(empty, 4);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->height, 10u);
  Rgb8Image short_buffer = testing::solid_image(100, 100, {1, 1, 1});
  // 300 bytes are a single row of the 100 the image claims.
  short_buffer.pixels.resize(300);
  EXPECT_FALSE(resize_to_fit(std::move(short_buffer), 10));
}

TEST(ResizeToFit, EverySourcePixelContributes) {
  // A single bright column in a 1000-wide image must still show in a 10-wide result: with a fixed
  // two-tap bilinear kernel it would fall between samples and vanish.
  Rgb8Image img = testing::solid_image(1000, 4, {0, 0, 0});
  // Only the red channel is lit. Each result column stands for 100 source columns, so plain
  // averaging leaves about 255 / 100 = 2.5, which is why the check asks for more than zero and no
  // exact level.
  for (std::uint32_t y = 0; y < 4; ++y) img.pixels[(std::size_t{y} * 1000 + 555) * 3] = 255;
  auto out = resize_to_fit(std::move(img), 10);
  ASSERT_TRUE(out);
  int total = 0;
  for (std::size_t i = 0; i < out->pixels.size(); i += 3) total += out->pixels[i];
  EXPECT_GT(total, 0);
}

TEST(ResizeToFit, NarrowFitsStayInsideTheirBuffers) {
  // The scaler's vector code writes whole vectors; on sides that are not a multiple of the vector
  // it ran past the end of a tightly packed plane. The test program runs under glibc's malloc
  // check, which aborts on any byte written past an allocation.
  const std::uint32_t sides[][2] = {{8, 27}, {27, 8}, {300, 7}, {7, 300}, {2000, 27}, {27, 2000}, {513, 257}};
  for (const auto& side : sides)
    for (std::uint32_t n : {1u, 2u, 3u, 5u, 17u, 100u, 256u}) {
      auto out = resize_to_fit(testing::solid_image(side[0], side[1], {200, 100, 50}), n);
      ASSERT_TRUE(out) << side[0] << "x" << side[1] << " to " << n;
      ASSERT_FALSE(out->pixels.empty());
      // The last pixel is the one a skipped or misplaced tail would spoil; on a solid image,
      // scaling must leave its colour exactly as it was.
      EXPECT_EQ(out->pixels[out->pixels.size() - 3], 200) << side[0] << "x" << side[1] << " to " << n;
      EXPECT_EQ(out->pixels.back(), 50);
    }
}

TEST(FinishThumbnail, FitsThenOrientsAndTakesTheMeanColour) {
  // The fit gives 256 x 171 and orientation 6 then turns it to 171 x 256. The colour packs red,
  // green and blue from the high byte down.
  auto thumb = finish_thumbnail(testing::solid_image(6000, 4000, {10, 20, 30}), 6);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 171u);
  EXPECT_EQ(thumb->height, 256u);
  EXPECT_EQ(thumb->color, 10u * 65536 + 20u * 256 + 30u);
  ASSERT_GE(thumb->jpeg.size(), 3u);
  EXPECT_EQ(thumb->jpeg[0], 0xFF);
  EXPECT_EQ(thumb->jpeg[1], 0xD8);
}

TEST(MeanColor, FloorsTheChannelMeans) {
  EXPECT_EQ(mean_color({}), 0u);
  // Two pixels: red (0 + 1) / 2 floors to 0, green (0 + 3) / 2 to 1 and blue (0 + 255) / 2 to 127.
  // Rounding would give 1, 2 and 128.
  const std::vector<std::uint8_t> px = {0, 0, 0, 1, 3, 255};
  EXPECT_EQ(mean_color(px), (0u << 16) | (1u << 8) | 127u);
}

TEST(ThumbnailFromEncoded, UndecodableBytesFailWithDecode) {
  const Bytes junk = {'n', 'o', 'p', 'e'};
  auto out = thumbnail_from_encoded(junk, 1);
  ASSERT_FALSE(out);
  // The text is a fixed word that can be compared, while the details go into the cause, whose
  // wording is left open.
  EXPECT_EQ(out.error().text, "decode");
  EXPECT_FALSE(out.error().cause.empty());
}

}  // namespace
}  // namespace torvel
