// The pixel kernels against hand-worked fixed-point values on small rows and pictures, against a
// floating-point reference on random pictures (within one level), and for the same bytes on one
// thread and on four.
#include "indexer/edit_render/edit_kernels.h"

#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace torvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Rgb8Image random_image(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 gen(seed);
  Rgb8Image img{w, h, Bytes(std::size_t{w} * h * 3)};
  for (auto& b : img.pixels) b = static_cast<std::uint8_t>(gen() & 0xff);
  return img;
}

// One channel's values as a row of pixels whose other two channels are fixed.
Bytes row_of(const std::vector<int>& red, std::uint8_t green, std::uint8_t blue) {
  Bytes row;
  for (int r : red) row.insert(row.end(), {static_cast<std::uint8_t>(r), green, blue});
  return row;
}

std::vector<int> red_of(const Bytes& row) {
  std::vector<int> out;
  for (std::size_t i = 0; i < row.size(); i += 3) out.push_back(row[i]);
  return out;
}

// The floating-point gaussian of the definition: in each direction the weights over their sum
// (exact kernel) or the three box means, edge pixels repeated, no rounding until the end.
std::vector<double> reference_pass(const std::vector<double>& in, std::size_t w, std::size_t h, double sigma) {
  std::vector<double> out(in.size());
  auto at = [&](std::size_t y, std::int64_t x, std::size_t c) {
    const std::size_t cx =
        static_cast<std::size_t>(std::clamp<std::int64_t>(x, 0, static_cast<std::int64_t>(w) - 1));
    return in[(y * w + cx) * 3 + c];
  };
  if (sigma < kBoxBlurSigma) {
    const auto r = static_cast<std::int64_t>(std::ceil(3 * sigma));
    std::vector<double> wts;
    double sum = 0;
    for (std::int64_t x = -r; x <= r; ++x) sum += wts.emplace_back(std::exp(-double(x * x) / (2 * sigma * sigma)));
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x)
        for (std::size_t c = 0; c < 3; ++c) {
          double v = 0;
          for (std::int64_t m = -r; m <= r; ++m)
            v += wts[std::size_t(m + r)] / sum * at(y, std::int64_t(x) + m, c);
          out[(y * w + x) * 3 + c] = v;
        }
    return out;
  }
  std::vector<double> cur = in;
  for (std::uint32_t k : box_radii(sigma)) {
    const std::vector<double> src = cur;
    auto at2 = [&](std::size_t y, std::int64_t x, std::size_t c) {
      const std::size_t cx =
          static_cast<std::size_t>(std::clamp<std::int64_t>(x, 0, static_cast<std::int64_t>(w) - 1));
      return src[(y * w + cx) * 3 + c];
    };
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x)
        for (std::size_t c = 0; c < 3; ++c) {
          double v = 0;
          for (std::int64_t m = -std::int64_t(k); m <= std::int64_t(k); ++m) v += at2(y, std::int64_t(x) + m, c);
          cur[(y * w + x) * 3 + c] = v / (2 * k + 1);
        }
  }
  return cur;
}

Bytes reference_blur(const Rgb8Image& img, double sigma) {
  std::vector<double> v(img.pixels.begin(), img.pixels.end());
  v = reference_pass(v, img.width, img.height, sigma);
  // The vertical direction as rows of the transposed picture.
  std::vector<double> t(v.size());
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x)
      for (std::size_t c = 0; c < 3; ++c) t[(x * img.height + y) * 3 + c] = v[(y * img.width + x) * 3 + c];
  t = reference_pass(t, img.height, img.width, sigma);
  Bytes out(v.size());
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x)
      for (std::size_t c = 0; c < 3; ++c)
        out[(y * img.width + x) * 3 + c] = static_cast<std::uint8_t>(std::round(t[(x * img.height + y) * 3 + c]));
  return out;
}

TEST(GaussianKernel, TapsAndRadiiAreTheFixedPointValues) {
  EXPECT_EQ(gaussian_taps(1.0), (std::vector<std::uint32_t>{291, 3539, 15862, 26152, 15862, 3539, 291}));
  EXPECT_EQ(gaussian_taps(0.5), (std::vector<std::uint32_t>{17, 6976, 51549, 6976, 17}));
  EXPECT_EQ(gaussian_taps(1.99).size(), 13u);
  EXPECT_EQ(box_radii(2.0), (std::array<std::uint32_t, 3>{1, 1, 2}));
  EXPECT_EQ(box_radii(2.5), (std::array<std::uint32_t, 3>{2, 2, 2}));
  EXPECT_EQ(box_radii(10.0), (std::array<std::uint32_t, 3>{9, 9, 10}));
}

TEST(GaussianKernel, RowsGiveTheHandWorkedFixedPointSums) {
  // An impulse of 255 through the sigma-1 taps: (32768 + tap * 255) >> 16.
  const Bytes impulse = row_of({0, 0, 0, 255, 0, 0, 0}, 7, 0);
  Bytes out(impulse.size());
  const auto taps = gaussian_taps(1.0);
  convolve_rows(impulse, out, 7, taps, 3);
  EXPECT_EQ(red_of(out), (std::vector<int>{1, 14, 62, 102, 62, 14, 1}));
  // The taps sum to 65536, so a constant channel stays constant through the rounding offset.
  EXPECT_EQ(out[1], 7);

  // Sigma 2's box passes (radii 1, 1, 2) by hand: [0,85,85,85,0], [28,57,85,57,28], then the
  // five-wide means with edge pixels repeated.
  const Bytes five = row_of({0, 0, 255, 0, 0}, 10, 0);
  Bytes boxed(five.size());
  Bytes scratch;
  box_blur_rows(five, boxed, 5, box_radii(2.0), scratch);
  EXPECT_EQ(red_of(boxed), (std::vector<int>{45, 51, 51, 51, 45}));
  EXPECT_EQ(boxed[1], 10);
}

TEST(GaussianKernel, MatchesTheFloatingPointReferenceWithinOneLevel) {
  const Rgb8Image img = random_image(41, 29, 7);
  for (double sigma : {0.5, 1.0, 1.5, 1.99, 2.0, 2.5, 4.0, 10.0}) {
    const Bytes got = gaussian_blur(img, sigma);
    const Bytes want = reference_blur(img, sigma);
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    EXPECT_LE(worst, 1) << "sigma " << sigma;
  }
}

TEST(GaussianKernel, VerticalPassEqualsRowsOfTheTransposedPicture) {
  // The vertical pass runs down the columns; it must give the bytes of the written order (rows,
  // transposition, rows, transposition back) exactly, edges and wide boxes included; 150 rows make
  // several of the bands the exact kernel works in.
  for (auto [w, h] : {std::pair(37u, 23u), std::pair(1u, 9u), std::pair(9u, 1u), std::pair(5u, 3u),
                      std::pair(70u, 40u), std::pair(13u, 150u)}) {
    const Rgb8Image img = random_image(w, h, w * 100 + h);
    for (double sigma : {0.5, 1.5, 1.99, 2.0, 3.7, 10.0, 90.0}) {
      const Bytes across = transpose_rgb(blur_rows(img.pixels, w, sigma), w, h);
      EXPECT_EQ(gaussian_blur(img, sigma), transpose_rgb(blur_rows(across, h, sigma), h, w)) << w << "x" << h;
    }
  }
}

TEST(GaussianKernel, UniformPicturesAndSinglePixelRowsAreUnchanged) {
  Rgb8Image flat{9, 6, {}};
  for (int i = 0; i < 9 * 6; ++i) flat.pixels.insert(flat.pixels.end(), {200, 17, 255});
  const Rgb8Image column = random_image(1, 12, 3);
  for (double sigma : {0.5, 1.0, 1.99, 2.0, 2.5, 10.0, 300.0, 1e12}) {
    EXPECT_EQ(gaussian_blur(flat, sigma), flat.pixels) << sigma;
    EXPECT_EQ(blur_rows(column.pixels, 1, sigma), column.pixels) << sigma;
  }
  // A sigma that is not a number (only an unchecked edit can make one) leaves the picture as it is.
  EXPECT_EQ(gaussian_blur(column, std::nan("")), column.pixels);
}

// A sigma too small to spread, down to the denormals (where (2 sigma) sigma underflows to 0), and
// one that is no sigma at all give the identity kernel: taps that sum to 65536 in the middle, and
// the picture back as it was, never black.
TEST(GaussianKernel, SigmasTooSmallToSpreadGiveTheIdentity) {
  const Rgb8Image img = random_image(13, 7, 5);
  for (double sigma :
       {1e-30, 1e-170, 1e-200, 1e-310, std::numeric_limits<double>::denorm_min(), 0.0, -0.0, -1.0, std::nan("")}) {
    SCOPED_TRACE(sigma);
    const std::vector<std::uint32_t> taps = gaussian_taps(sigma);
    ASSERT_EQ(taps.size() % 2, 1u);
    EXPECT_EQ(taps[taps.size() / 2], 65536u);
    EXPECT_EQ(std::accumulate(taps.begin(), taps.end(), std::uint64_t{0}), 65536u);
    EXPECT_EQ(gaussian_blur(img, sigma), img.pixels);
    EXPECT_EQ(blur_rows(img.pixels, img.width, sigma), img.pixels);
  }
}

TEST(Transpose, MovesEveryPixelExactlyAndBack) {
  const Rgb8Image img = random_image(37, 5, 11);
  const Bytes t = transpose_rgb(img.pixels, 37, 5);
  for (std::size_t y = 0; y < 5; ++y)
    for (std::size_t x = 0; x < 37; ++x)
      for (std::size_t c = 0; c < 3; ++c) ASSERT_EQ(t[(x * 5 + y) * 3 + c], img.pixels[(y * 37 + x) * 3 + c]);
  EXPECT_EQ(transpose_rgb(t, 5, 37), img.pixels);
}

TEST(Rotation, ZeroAngleIsExactAndQuarterTurnsMoveWholePixels) {
  const Rgb8Image img = random_image(6, 6, 5);
  EXPECT_EQ(rotate_image(img, {3.0, 3.0, 1.0, 0.0, 1.0}).pixels, img.pixels);
  // A half turn mirrors both axes; a quarter turn clockwise puts the top-left pixel top-right.
  const Rgb8Image half = rotate_image(img, {3.0, 3.0, -1.0, 0.0, 1.0});
  const Rgb8Image quarter = rotate_image(img, {3.0, 3.0, 0.0, 1.0, 1.0});
  for (std::size_t y = 0; y < 6; ++y)
    for (std::size_t x = 0; x < 6; ++x)
      for (std::size_t c = 0; c < 3; ++c) {
        ASSERT_EQ(half.pixels[(y * 6 + x) * 3 + c], img.pixels[((5 - y) * 6 + (5 - x)) * 3 + c]);
        ASSERT_EQ(quarter.pixels[(y * 6 + x) * 3 + c], img.pixels[((5 - x) * 6 + y) * 3 + c]);
      }
}

TEST(Rotation, SamplesBilinearlyAndClampsToTheEdges) {
  // Zoom 2 on a 2 x 1 row [0, 100]: the samples fall at 0.25 and 0.75 of the way.
  const Rgb8Image row{2, 1, row_of({0, 100}, 50, 0)};
  EXPECT_EQ(red_of(rotate_image(row, {1.0, 0.5, 1.0, 0.0, 2.0}).pixels), (std::vector<int>{25, 75}));
  // Zoom 0.5 reaches outside the source: the edge pixels are repeated. A zoom of 0 (a wild angle)
  // divides into NaN and lands on the first pixel instead of reading outside the picture.
  const Rgb8Image wide{4, 1, row_of({10, 20, 30, 40}, 0, 0)};
  EXPECT_EQ(red_of(rotate_image(wide, {2.0, 0.5, 1.0, 0.0, 0.5}).pixels), (std::vector<int>{10, 15, 35, 40}));
  EXPECT_EQ(red_of(rotate_image(wide, {2.0, 0.5, 1.0, 0.0, 0.0}).pixels).size(), 4u);
}

TEST(FocusBlend, RadialAndGraduatedMixesGiveTheHandWorkedBytes) {
  const std::uint8_t kPicture = 100, kEffect = 200;
  auto blended = [&](std::uint32_t w, std::uint32_t h, const FocusBlend& blend) {
    Rgb8Image pic{w, h, Bytes(std::size_t{w} * h * 3, kPicture)};
    blend_focus(pic, Bytes(pic.pixels.size(), kEffect), blend);
    return pic;
  };
  // 8 x 8, centre (4, 4), size 0.5: r = 4. Pixel (5, 4) lies 1.58 from the centre (inside r/2),
  // pixel (6, 4) 2.55 (C = 0.2748), pixel (7, 7) 4.95 (beyond r). Amount plays no part.
  const Rgb8Image radial = blended(8, 8, {false, 0.5, 0.5, 0.5, 0.0});
  auto px = [](const Rgb8Image& img, std::size_t x, std::size_t y) {
    return int(img.pixels[(y * img.width + x) * 3]);
  };
  EXPECT_EQ(px(radial, 5, 4), 100);
  EXPECT_EQ(px(radial, 6, 4), 127);  // 200 * 0.2748 + 100 * 0.7252
  EXPECT_EQ(px(radial, 7, 7), 200);
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t x = 0; x < 8; ++x) {
      const double d = std::hypot(x + 0.5 - 4, y + 0.5 - 4);
      if (d <= 2) {
        ASSERT_EQ(px(radial, x, y), 100);
      } else if (d >= 4) {
        ASSERT_EQ(px(radial, x, y), 200);
      }
    }
  // Graduated, line at half height of 4 rows, band 0.5: C per row 1, 0.75, 0.25, 0.
  const Rgb8Image grad = blended(3, 4, {true, 0.0, 0.5, 0.5, 1.0});
  EXPECT_EQ((std::vector<int>{px(grad, 0, 0), px(grad, 1, 1), px(grad, 2, 2), px(grad, 0, 3)}),
            (std::vector<int>{200, 175, 125, 100}));
  const Rgb8Image none = blended(3, 4, {true, 0.0, 0.5, 0.5, 0.0});
  EXPECT_EQ(none.pixels, Bytes(36, kPicture));
  // A size of 0 (unchecked) divides by zero: the bytes stay bytes, nothing is read out of range.
  EXPECT_EQ(blended(3, 4, {false, 0.5, 0.5, 0.0, 0.5}).pixels.size(), 36u);
  EXPECT_EQ(blended(3, 4, {true, 0.0, 0.5, 0.0, 0.5}).pixels.size(), 36u);
}

TEST(SharpenGlow, ByteFormulasInSinglePrecision) {
  Bytes p{100, 250, 10, 101, 7};
  const Bytes b{90, 100, 100, 99, 7};
  sharpen_rows(p, b, 1.0f);
  EXPECT_EQ(p, (Bytes{110, 255, 0, 103, 7}));
  Bytes q{101};
  sharpen_rows(q, Bytes{99}, 0.25f);  // 101.5 rounds away from zero
  EXPECT_EQ(q, Bytes{102});

  Bytes g{0, 255, 100};
  glow_rows(g, Bytes{128, 255, 0}, 0.7f / 255.0f);
  EXPECT_EQ(g, (Bytes{90, 255, 100}));  // 255 * (128 * k) = 89.6

  // Over several chunks: equal blur changes nothing for sharpen, glow never lowers a byte.
  const Rgb8Image big = random_image(300, 100, 9);
  Bytes s = big.pixels;
  sharpen_rows(s, big.pixels, 0.8f);
  EXPECT_EQ(s, big.pixels);
  Bytes lit = big.pixels;
  glow_rows(lit, random_image(300, 100, 10).pixels, 0.7f / 255.0f);
  for (std::size_t i = 0; i < lit.size(); ++i) ASSERT_GE(lit[i], big.pixels[i]);
}

TEST(Kernels, SameBytesOnOneThreadAndOnFour) {
  const Rgb8Image img = random_image(37, 23, 21);
  auto run = [&](int threads) {
    tbb::task_arena arena(threads);
    Bytes all;
    arena.execute([&] {
      for (double sigma : {1.5, 5.0}) {
        const Bytes b = gaussian_blur(img, sigma);
        all.insert(all.end(), b.begin(), b.end());
      }
      const Rgb8Image r = rotate_image(img, {18.5, 11.5, std::cos(0.1), std::sin(0.1), 1.2});
      all.insert(all.end(), r.pixels.begin(), r.pixels.end());
      Rgb8Image f = img;
      blend_focus(f, r.pixels, {false, 0.3, 0.6, 0.4, 0.5});
      all.insert(all.end(), f.pixels.begin(), f.pixels.end());
    });
    return all;
  };
  EXPECT_EQ(run(1), run(4));
}

}  // namespace
}  // namespace torvel
