// The thumbnail fit's resampler: sizes and pixels from the input, both sets of inner loops (which
// must agree byte for byte), and the fit with its size rule. Sides stay small so each run is quick;
// narrow, tall and one-pixel sides are where the vector loops meet their row ends.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "indexer/imaging/resize.h"
#include "indexer/imaging/triangle_resample.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvel;
  if (size < 8) return 0;
  auto side = [&](std::size_t i) { return std::uint32_t{1} + (std::uint32_t{data[i]} << 8 | data[i + 1]) % 600; };
  const std::uint32_t w = side(0), h = side(2), tw = side(4), th = side(6);
  Rgb8Image src{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  if (size > 8)  // the pixel bytes repeat the rest of the input
    for (std::size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = data[8 + i % (size - 8)];
  const Rgb8Image best = triangle_resample(src, tw, th, ResampleKernels::best);
  const Rgb8Image portable = triangle_resample(src, tw, th, ResampleKernels::portable);
  if (best.pixels != portable.pixels) std::abort();
  if (best.pixels.size() != std::size_t{tw} * th * 3) std::abort();
  (void)resize_to_fit(std::move(src), std::max(tw, th));
  return 0;
}
