// The exact gaussian's inner loops: a picture of the input's size and bytes through every set of
// loops (which must agree byte for byte), and the loop itself with taps from the input, mirrored
// and kept below the 16-bit limits when the input asks, so that both the vector loops and their
// refusal are reached. Sides stay small so each run is quick; narrow and one-pixel sides are where
// the loops meet their row ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "indexer/edit_render/edit_kernels.h"
#include "indexer/edit_render/fixed_point_convolve.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvel;
  constexpr std::size_t kHead = 7 + 2 * 15;
  if (size < kHead) return 0;
  auto side = [&](std::size_t i) { return std::uint32_t{1} + (std::uint32_t{data[i]} << 8 | data[i + 1]) % 300; };
  const std::uint32_t w = side(0), h = side(2);
  const double sigma = 0.1 + data[4] / 128.0;
  Rgb8Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  if (size > kHead)  // the pixel bytes repeat the rest of the input
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = data[kHead + i % (size - kHead)];

  const std::vector<std::uint8_t> portable = gaussian_blur(img, sigma, BlurKernels::portable);
  if (portable.size() != img.pixels.size()) std::abort();
  if (gaussian_blur(img, sigma, BlurKernels::best) != portable) std::abort();
  if (gaussian_blur(img, sigma, BlurKernels::avx2) != portable) std::abort();
  if (gaussian_blur(img, sigma, BlurKernels::sse2) != portable) std::abort();

  const std::size_t count = 1 + data[5] % 15;
  const bool mirrored = (data[6] & 1) != 0, limited = (data[6] & 2) != 0;
  std::vector<std::uint32_t> taps(count);
  for (std::size_t m = 0; m < count; ++m) {
    const std::size_t from = mirrored ? std::min(m, count - 1 - m) : m;
    std::uint32_t t = std::uint32_t{data[7 + 2 * from]} << 8 | data[8 + 2 * from];
    if (limited && 2 * from + 1 != count) t &= 0x7fff;
    taps[m] = t;
  }
  // The picture's rows as the sources, edge rows repeated.
  const std::size_t row_bytes = std::size_t{w} * 3;
  std::vector<const std::uint8_t*> sources(count);
  for (std::size_t m = 0; m < count; ++m)
    sources[m] = img.pixels.data() + std::min<std::size_t>(m, h - 1) * row_bytes;
  std::vector<std::uint8_t> want(row_bytes), got(row_bytes);
  convolve_bytes(sources.data(), want.data(), row_bytes, taps, BlurKernels::portable);
  for (BlurKernels kernels : {BlurKernels::best, BlurKernels::avx2, BlurKernels::sse2}) {
    convolve_bytes(sources.data(), got.data(), row_bytes, taps, kernels);
    if (got != want) std::abort();
  }
  return 0;
}
