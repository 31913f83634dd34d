// Separable convolution with weights in 14-bit fixed point, rounded to bytes between the passes.
#include "indexer/export/lanczos_resize.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "indexer/imaging/pixel_buffer.h"

namespace torvel {
namespace {

constexpr int kWeightBits = 14;
constexpr std::int32_t kWeightOne = 1 << kWeightBits;

double sinc(double t) {
  if (t == 0) return 1.0;
  const double p = std::numbers::pi * t;
  return std::sin(p) / p;
}

double lanczos(double x, double a) {
  const double d = std::fabs(x);
  if (!(d < a)) return 0.0;  // also NaN
  return sinc(d) * sinc(d / a);
}

// The taps of one output position: the first source index and one weight per source index after
// it, in fixed point, summing exactly to kWeightOne.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::int32_t> weights;  // `stride` a position
  std::size_t stride = 0;
};

Taps make_taps(std::uint32_t src, std::uint32_t dst, const ResizeFilter& filter) {
  const double f = static_cast<double>(src) / static_cast<double>(dst);
  const double scale = std::max(f, 1.0);
  const double reach = filter.support * scale;
  Taps taps;
  taps.stride = static_cast<std::size_t>(std::ceil(reach)) * 2 + 2;
  taps.first.resize(dst);
  taps.count.resize(dst);
  taps.weights.assign(taps.stride * dst, 0);
  std::vector<double> w(taps.stride);
  for (std::uint32_t i = 0; i < dst; ++i) {
    const double centre = (i + 0.5) * f;  // in source coordinates, pixel edges at integers
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - reach)));
    const auto hi = static_cast<std::int64_t>(std::min<double>(src, std::ceil(centre + reach)));
    std::size_t n = 0;
    double sum = 0;
    for (std::int64_t j = lo; j < hi && n < taps.stride; ++j, ++n) {
      w[n] = filter.kernel((static_cast<double>(j) + 0.5 - centre) / scale);
      sum += w[n];
    }
    // Trim zero weights at both ends so the inner loops stay short.
    std::size_t begin = 0;
    while (begin < n && w[begin] == 0) ++begin;
    while (n > begin && w[n - 1] == 0) --n;
    if (begin == n || sum == 0) {
      // Nothing reaches this position (cannot happen with the Lanczos filters): take the nearest.
      const auto nearest = static_cast<std::uint32_t>(std::min<double>(src - 1, std::floor(centre)));
      taps.first[i] = nearest;
      taps.count[i] = 1;
      taps.weights[i * taps.stride] = kWeightOne;
      continue;
    }
    taps.first[i] = static_cast<std::uint32_t>(lo + static_cast<std::int64_t>(begin));
    taps.count[i] = static_cast<std::uint32_t>(n - begin);
    std::int32_t total = 0;
    std::size_t largest = 0;
    for (std::size_t k = begin; k < n; ++k) {
      const auto q = static_cast<std::int32_t>(std::lround(w[k] / sum * kWeightOne));
      taps.weights[i * taps.stride + (k - begin)] = q;
      total += q;
      if (std::fabs(w[k]) > std::fabs(w[largest])) largest = k;
    }
    // The rounding error goes to the largest tap, so a flat picture stays exactly flat.
    taps.weights[i * taps.stride + (largest - begin)] += kWeightOne - total;
  }
  return taps;
}

std::uint8_t clamp_byte(std::int32_t acc) {
  const std::int32_t v = acc >> kWeightBits;
  return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The two row loops, compiled also for AVX2 (picked at load time where the processor has it): the
// baseline's SSE2 has no 32-bit multiply.
__attribute__((target_clones("avx2", "default"))) void add_weighted_row(std::int32_t* __restrict acc,
                                                                        const std::uint8_t* __restrict in,
                                                                        std::size_t n, std::int32_t weight) {
  for (std::size_t i = 0; i < n; ++i) acc[i] += weight * in[i];
}

__attribute__((target_clones("avx2", "default"))) void store_row(std::uint8_t* __restrict out,
                                                                 const std::int32_t* __restrict acc,
                                                                 std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = clamp_byte(acc[i]);
}

// One output row's horizontal pass: each pixel the weighted sum of the taps' pixels of `row`.
void across_row(std::uint8_t* __restrict out, const std::uint8_t* __restrict row, const Taps& taps,
                std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::int32_t* w = taps.weights.data() + x * taps.stride;
    const std::uint8_t* in = row + std::size_t{taps.first[x]} * 3;
    std::int32_t r = 1 << (kWeightBits - 1), g = r, b = r;
    for (std::uint32_t k = 0; k < taps.count[x]; ++k, in += 3) {
      r += w[k] * in[0];
      g += w[k] * in[1];
      b += w[k] * in[2];
    }
    out[x * 3] = clamp_byte(r);
    out[x * 3 + 1] = clamp_byte(g);
    out[x * 3 + 2] = clamp_byte(b);
  }
}

// Both passes row by row: the vertical sum of an output row goes through a byte row of the
// worker's own, which the horizontal pass then reads, so no picture-sized intermediate is made.
// Fresh memory is dear (every new page is a fault on first touch), and the two full-size
// intermediates of a pass-by-pass resize cost more than the arithmetic.
Rgb8Image convolve(const Rgb8Image& image, const Taps& down, const Taps& across, std::uint32_t width,
                   std::uint32_t height) {
  const std::size_t row = std::size_t{image.width} * 3;
  Rgb8Image out{width, height, pixel_buffer(std::size_t{width} * height * 3)};
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height), [&](const tbb::blocked_range<std::uint32_t>& r) {
    std::vector<std::int32_t> acc(row);
    std::vector<std::uint8_t> tall(row);
    for (std::uint32_t y = r.begin(); y < r.end(); ++y) {
      std::fill(acc.begin(), acc.end(), 1 << (kWeightBits - 1));
      const std::int32_t* w = down.weights.data() + y * down.stride;
      for (std::uint32_t k = 0; k < down.count[y]; ++k) {
        add_weighted_row(acc.data(), image.pixels.data() + (std::size_t{down.first[y]} + k) * row, row, w[k]);
      }
      store_row(tall.data(), acc.data(), row);
      across_row(out.pixels.data() + std::size_t{y} * width * 3, tall.data(), across, width);
    }
  });
  return out;
}

}  // namespace

double lanczos3_kernel(double x) { return lanczos(x, 3.0); }
double lanczos8_kernel(double x) { return lanczos(x, 8.0); }

ResizeFilter lanczos3_filter() { return {"Lanczos3", lanczos3_kernel, 3.0}; }
ResizeFilter lanczos8_filter() { return {"Lanczos8", lanczos8_kernel, 8.0}; }

Result<Rgb8Image> resize_convolution(const Rgb8Image& src, std::uint32_t width, std::uint32_t height,
                                     const ResizeFilter& filter) {
  if (src.width == 0 || src.height == 0) return Err("resize: the source image is empty");
  if (width == 0 || height == 0) return Err("resize: the destination size is empty");
  if (src.pixels.size() / 3 / src.width < src.height) {
    return Err("resize: the source buffer is smaller than its size");
  }
  const Taps down = make_taps(src.height, height, filter);
  const Taps across = make_taps(src.width, width, filter);
  return convolve(src, down, across, width, height);
}

}  // namespace torvel
