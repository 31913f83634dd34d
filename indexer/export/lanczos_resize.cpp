// Separable convolution with weights in 14-bit fixed point, rounded to bytes between the passes.
#include "indexer/export/lanczos_resize.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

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
                                                                 const std::int32_t* __restrict acc, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = clamp_byte(acc[i]);
}

// `image` with `out_rows` rows, each the weighted sum of the source rows its taps name.
Rgb8Image vertical_pass(const Rgb8Image& image, const Taps& taps, std::uint32_t out_rows) {
  const std::size_t row = std::size_t{image.width} * 3;
  Rgb8Image out{image.width, out_rows, std::vector<std::uint8_t>(row * out_rows)};
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, out_rows), [&](const tbb::blocked_range<std::uint32_t>& r) {
    std::vector<std::int32_t> acc(row);
    for (std::uint32_t y = r.begin(); y < r.end(); ++y) {
      std::fill(acc.begin(), acc.end(), 1 << (kWeightBits - 1));
      const std::int32_t* w = taps.weights.data() + y * taps.stride;
      for (std::uint32_t k = 0; k < taps.count[y]; ++k) {
        add_weighted_row(acc.data(), image.pixels.data() + (std::size_t{taps.first[y]} + k) * row, row, w[k]);
      }
      store_row(out.pixels.data() + y * row, acc.data(), row);
    }
  });
  return out;
}

// Rows become columns, in tiles that stay in the cache.
Rgb8Image transpose(const Rgb8Image& image) {
  constexpr std::uint32_t kTile = 64;
  Rgb8Image out{image.height, image.width, std::vector<std::uint8_t>(image.pixels.size())};
  const std::uint32_t tiles = (image.height + kTile - 1) / kTile;
  tbb::parallel_for(std::uint32_t{0}, tiles, [&](std::uint32_t t) {
    const std::uint32_t y0 = t * kTile, y1 = std::min(image.height, y0 + kTile);
    for (std::uint32_t x0 = 0; x0 < image.width; x0 += kTile) {
      const std::uint32_t x1 = std::min(image.width, x0 + kTile);
      for (std::uint32_t y = y0; y < y1; ++y) {
        const std::uint8_t* in = image.pixels.data() + (std::size_t{y} * image.width + x0) * 3;
        for (std::uint32_t x = x0; x < x1; ++x, in += 3) {
          std::uint8_t* o = out.pixels.data() + (std::size_t{x} * image.height + y) * 3;
          o[0] = in[0];
          o[1] = in[1];
          o[2] = in[2];
        }
      }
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
  // The horizontal pass runs as a vertical one on the transposed picture: summing whole rows is
  // what vectorises, summing neighbours within a row of interleaved channels is not.
  const Rgb8Image tall = vertical_pass(src, down, height);
  const Rgb8Image narrow = vertical_pass(transpose(tall), across, width);
  return transpose(narrow);
}

}  // namespace torvel
