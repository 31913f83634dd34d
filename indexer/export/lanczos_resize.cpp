// Separable convolution with weights in 14-bit fixed point: horizontal pass into a byte buffer of
// the new width, then the vertical pass accumulating whole rows, which the compiler vectorises.
#include "indexer/export/lanczos_resize.h"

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
  return static_cast<std::uint8_t>(std::clamp(acc >> kWeightBits, 0, 255));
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
  const Taps across = make_taps(src.width, width, filter);
  const Taps down = make_taps(src.height, height, filter);
  const std::size_t src_row = std::size_t{src.width} * 3;
  const std::size_t dst_row = std::size_t{width} * 3;

  std::vector<std::uint8_t> narrow(dst_row * src.height);
  tbb::parallel_for(std::uint32_t{0}, src.height, [&](std::uint32_t y) {
    const std::uint8_t* in = src.pixels.data() + y * src_row;
    std::uint8_t* out = narrow.data() + y * dst_row;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::int32_t* w = across.weights.data() + x * across.stride;
      const std::uint8_t* p = in + std::size_t{across.first[x]} * 3;
      std::int32_t r = 1 << (kWeightBits - 1), g = r, b = r;
      for (std::uint32_t k = 0; k < across.count[x]; ++k, p += 3) {
        r += w[k] * p[0];
        g += w[k] * p[1];
        b += w[k] * p[2];
      }
      out[x * 3] = clamp_byte(r);
      out[x * 3 + 1] = clamp_byte(g);
      out[x * 3 + 2] = clamp_byte(b);
    }
  });

  Rgb8Image dst{width, height, std::vector<std::uint8_t>(dst_row * height)};
  tbb::parallel_for(std::uint32_t{0}, height, [&](std::uint32_t y) {
    std::vector<std::int32_t> acc(dst_row, 1 << (kWeightBits - 1));
    const std::int32_t* w = down.weights.data() + y * down.stride;
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      const std::uint8_t* row = narrow.data() + (std::size_t{down.first[y]} + k) * dst_row;
      const std::int32_t wk = w[k];
      for (std::size_t i = 0; i < dst_row; ++i) acc[i] += wk * row[i];
    }
    std::uint8_t* out = dst.pixels.data() + y * dst_row;
    for (std::size_t i = 0; i < dst_row; ++i) out[i] = clamp_byte(acc[i]);
  });
  return dst;
}

}  // namespace torvel
