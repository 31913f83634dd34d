// The exact kernel's inner loop: every set of loops against the written formula, for every tap
// count the vector loops take, a middle tap split or not, taps they must refuse, and every length of
// tail past their steps; then whole pictures, whose rows end at every offset, the same through
// every set.
#include "indexer/edit_render/fixed_point_convolve.h"

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "indexer/edit_render/edit_kernels.h"

namespace torvel {
namespace {

constexpr BlurKernels kEveryLoop[] = {BlurKernels::best, BlurKernels::avx2, BlurKernels::sse2,
                                      BlurKernels::portable};

std::vector<std::uint8_t> formula_bytes(const std::vector<std::vector<std::uint8_t>>& sources,
                                        const std::vector<std::uint32_t>& taps, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t acc = 32768;
    for (std::size_t m = 0; m < taps.size(); ++m) acc += taps[m] * sources[m][i];
    out[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(acc >> 16, 255));
  }
  return out;
}

TEST(FixedPointConvolve, EveryLoopGivesTheFormulaForEveryTapCountAndTail) {
  const std::vector<std::vector<std::uint32_t>> tap_sets = {
      gaussian_taps(0.3),     // 3 taps, middle split
      gaussian_taps(0.5),     // 5, split
      gaussian_taps(0.7),     // 7, split
      gaussian_taps(1.0),     // 7
      gaussian_taps(1.3),     // 9
      gaussian_taps(1.5),     // 11
      gaussian_taps(1.99),    // 13
      {32767, 65534, 32767},  // the largest taken, saturating
      {32767, 32767, 32767, 32767, 32767, 32767, 65534, 32767, 32767, 32767, 32767, 32767, 32767},
      {20000, 25536, 20000},              // 3, not split
      {5000, 20000, 30000, 20000, 5000},  // 5, not split
      {1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1},
      {100, 200, 65535, 200, 100},                    // refused: middle too large
      {0, 65536, 0},                                  // refused: sigma below 0.21
      {100, 32768, 40000, 32768, 100},                // refused: outer too large
      {1000, 20000, 30000, 20000, 3000},              // refused: not symmetric
      {1, 2, 3, 4, 5, 6, 7, 8, 7, 6, 5, 4, 3, 2, 1},  // refused: 15 taps
      {30000, 30000},                                 // refused: even count
      {65536},                                        // refused: one tap
  };
  std::mt19937 gen(5);
  constexpr std::size_t kLongest = 80;
  for (const auto& taps : tap_sets) {
    std::vector<std::vector<std::uint8_t>> sources(taps.size(), std::vector<std::uint8_t>(kLongest));
    for (std::size_t m = 0; m < taps.size(); ++m) {
      // The first source is all 255 so that the largest sums are reached.
      for (auto& b : sources[m]) b = m == 0 ? 255 : static_cast<std::uint8_t>(gen());
    }
    std::vector<const std::uint8_t*> pointers;
    for (const auto& s : sources) pointers.push_back(s.data());
    for (std::size_t n = 0; n <= kLongest; ++n) {
      const std::vector<std::uint8_t> want = formula_bytes(sources, taps, n);
      for (BlurKernels kernels : kEveryLoop) {
        // Guard bytes past the end show a step that writes beyond the bytes it was given.
        std::vector<std::uint8_t> got(n + 32, 7);
        convolve_bytes(pointers.data(), got.data(), n, taps, kernels);
        std::vector<std::uint8_t> guarded = want;
        guarded.resize(n + 32, 7);
        ASSERT_EQ(got, guarded) << taps.size() << " taps, " << n << " bytes, loops " << static_cast<int>(kernels);
      }
    }
  }
}

TEST(FixedPointConvolve, PicturesAreTheSameThroughEveryLoop) {
  // Widths 1 .. 23 end the rows (and the interior of each row) at every offset within a step;
  // 70 rows cross the boundary of the bands the two directions are worked in.
  std::mt19937 gen(11);
  for (std::uint32_t w = 1; w <= 23; ++w) {
    Rgb8Image img{w, 70, std::vector<std::uint8_t>(std::size_t{w} * 70 * 3)};
    for (auto& b : img.pixels) b = static_cast<std::uint8_t>(gen());
    for (double sigma : {0.3, 0.5, 0.7, 1.0, 1.3, 1.5, 1.99}) {
      const std::vector<std::uint8_t> portable = gaussian_blur(img, sigma, BlurKernels::portable);
      for (BlurKernels kernels : {BlurKernels::best, BlurKernels::avx2, BlurKernels::sse2}) {
        EXPECT_EQ(gaussian_blur(img, sigma, kernels), portable)
            << w << " wide, sigma " << sigma << ", loops " << static_cast<int>(kernels);
      }
    }
  }
}

}  // namespace
}  // namespace torvel
