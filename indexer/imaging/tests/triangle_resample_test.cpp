#include "indexer/imaging/triangle_resample.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "indexer/imaging/resize.h"
#include "indexer/imaging/tests/image_fixtures.h"
#include "indexer/imaging/tests/swscale_fit.h"

namespace torvel {
namespace {

// Pictures that stress a resampler differently: noise (every tap matters), a hard edge and a
// one-pixel checkerboard (the largest differences between neighbours), smooth gradients with
// texture bands (photo-like), and a single bright line.
Rgb8Image test_picture(const std::string& kind, std::uint32_t w, std::uint32_t h, unsigned seed) {
  Rgb8Image img = testing::solid_image(w, h, {0, 0, 0});
  std::minstd_rand rng(seed);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.pixels[(std::size_t{y} * w + x) * 3];
      for (int c = 0; c < 3; ++c) {
        unsigned v = 0;
        if (kind == "noise") v = rng() & 255;
        if (kind == "edge") v = (x * 3 < w) == (c != 1) ? 255 : 0;
        if (kind == "checker") v = ((x + y + static_cast<unsigned>(c)) & 1) ? 255 : 0;
        if (kind == "photo")
          v = (x * 200 / w + y * 40 / h + (((y * 8 / h) % 3 == 1) ? (x / 3 % 7) * 6 : 0) + (rng() % 7) + c * 20) &
              255;
        if (kind == "line") v = x == w / 2 || y == h / 3 ? 250 : 5;
        p[c] = static_cast<std::uint8_t>(v);
      }
    }
  return img;
}

// The value of channel c at (x, y).
int at(const Rgb8Image& img, std::uint32_t x, std::uint32_t y, int c) {
  return img.pixels[(std::size_t{y} * img.width + x) * 3 + static_cast<std::size_t>(c)];
}

TEST(TriangleResample, StaysWithinOneLevelOfLibswscaleInsideTheBorder) {
  // The fits of the thumbnail road (embedded previews decoded at 13/8, photos at 1/8, small
  // pictures), and long, narrow and tiny ones. The outermost rows and columns are left out here:
  // libswscale does not weigh them by the triangle (below), and a target side of one pixel is all
  // border.
  const std::uint32_t fits[][3] = {{260, 195, 256}, {750, 500, 256}, {530, 354, 256}, {640, 480, 256},
                                   {612, 816, 256}, {375, 250, 256}, {300, 7, 100},   {7, 300, 100},
                                   {2000, 27, 256}, {513, 257, 17},  {1000, 999, 3},  {97, 61, 50}};
  for (const char* kind : {"noise", "edge", "checker", "photo", "line"})
    for (const auto& fit : fits) {
      const Rgb8Image src = test_picture(kind, fit[0], fit[1], fit[0] * 31 + fit[1]);
      auto ours = resize_to_fit(src, fit[2]);
      ASSERT_TRUE(ours);
      auto reference = testing::swscale_fit(src, ours->width, ours->height);
      ASSERT_TRUE(reference);
      int worst = 0;
      for (std::uint32_t y = 1; y + 1 < ours->height; ++y)
        for (std::uint32_t x = 1; x + 1 < ours->width; ++x)
          for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(at(*ours, x, y, c) - at(*reference, x, y, c)));
      EXPECT_LE(worst, 1) << kind << " " << fit[0] << "x" << fit[1] << " to " << fit[2];
    }
}

TEST(TriangleResample, WeighsBothEdgesAlike) {
  // The part of the triangle beyond an edge folds onto the edge pixel, on the left as on the right,
  // so a mirrored picture resamples to the mirrored result. libswscale drops that part at the left
  // and top edges for reductions under two (a 30-pixel row to 20 weighs its first two pixels
  // 0.625 and 0.375 instead of 2/3 and 1/3), and truncates the triangle at both edges for
  // reductions to a few pixels.
  const std::uint32_t fits[][4] = {{30, 30, 20, 20}, {200, 5, 138, 5}, {500, 40, 4, 3}, {7, 7, 2, 2}};
  for (const auto& f : fits) {
    const Rgb8Image src = test_picture("noise", f[0], f[1], f[0]);
    Rgb8Image mirrored = src;
    for (std::uint32_t y = 0; y < src.height; ++y)
      for (std::uint32_t x = 0; x < src.width; ++x)
        for (int c = 0; c < 3; ++c)
          mirrored.pixels[(std::size_t{y} * src.width + (src.width - 1 - x)) * 3 + static_cast<std::size_t>(c)] =
              static_cast<std::uint8_t>(at(src, x, y, c));
    const Rgb8Image a = triangle_resample(src, f[2], f[3]);
    const Rgb8Image b = triangle_resample(mirrored, f[2], f[3]);
    int worst = 0;
    for (std::uint32_t y = 0; y < a.height; ++y)
      for (std::uint32_t x = 0; x < a.width; ++x)
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(at(a, x, y, c) - at(b, a.width - 1 - x, y, c)));
    EXPECT_LE(worst, 1) << f[0] << "x" << f[1] << " to " << f[2] << "x" << f[3];
  }
  // The worked case: 2/3 and 1/3 of the first two pixels.
  Rgb8Image row = testing::solid_image(30, 1, {0, 0, 0});
  row.pixels[0] = 255;
  EXPECT_EQ(triangle_resample(row, 20, 1).pixels[0], 170);
}

TEST(TriangleResample, VectorAndPortableKernelsGiveTheSameBytes) {
  // Widths around the vector step (16 bytes, five and a third pixels) so every tail length occurs,
  // odd and even tap counts, sides kept and sides of one.
  const std::uint32_t cases[][4] = {{260, 195, 256, 192}, {17, 9, 5, 4},    {33, 40, 11, 13},
                                    {6, 6, 1, 1},         {5, 300, 5, 17},  {1, 50, 1, 7},
                                    {301, 2, 100, 1},     {48, 48, 48, 47}, {750, 500, 256, 171}};
  for (const auto& c : cases) {
    const Rgb8Image src = test_picture("noise", c[0], c[1], c[0] + c[1]);
    const Rgb8Image best = triangle_resample(src, c[2], c[3], ResampleKernels::best);
    const Rgb8Image portable = triangle_resample(src, c[2], c[3], ResampleKernels::portable);
    EXPECT_EQ(best.pixels, portable.pixels) << c[0] << "x" << c[1] << " to " << c[2] << "x" << c[3];
  }
}

TEST(TriangleResample, KeepsFlatColoursAndKeptSidesExactly) {
  // The weights of every target pixel sum to one exactly, so a flat picture stays flat at any
  // reduction, and a side that keeps its length passes its pixels through.
  for (std::uint32_t n : {1u, 2u, 7u, 100u, 255u}) {
    const Rgb8Image out = triangle_resample(testing::solid_image(1000, 300, {255, 1, 128}), n, n);
    for (std::size_t i = 0; i < out.pixels.size(); i += 3) {
      ASSERT_EQ(out.pixels[i], 255) << n;
      ASSERT_EQ(out.pixels[i + 1], 1) << n;
      ASSERT_EQ(out.pixels[i + 2], 128) << n;
    }
  }
  const Rgb8Image column = test_picture("noise", 1, 40, 3);
  EXPECT_EQ(triangle_resample(column, 1, 40).pixels, column.pixels);
}

}  // namespace
}  // namespace torvel
