// The pixel kernels (edit_kernels.h). The inner loops are written for the vector units: the exact
// kernel is one loop over bytes for both directions (fixed_point_convolve.h), the box passes
// divide by multiplying with a precomputed reciprocal, the vertical direction runs down the
// columns instead of along a transposed copy, and the transposition goes in tiles so that the
// strided reads stay in cache. None of this changes a value: each result is the one the plain
// formula gives (the tests compare with the written order).
#include "indexer/edit_render/edit_kernels.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace torvel {
namespace {

using Range = tbb::blocked_range<std::size_t>;

// 0 for NaN, otherwise v limited to [0, 1].
double clamp01(double v) {
  if (!(v > 0.0)) return 0.0;
  return v < 1.0 ? v : 1.0;
}

std::size_t clamp_index(std::int64_t i, std::size_t width) {
  if (i < 0) return 0;
  const auto u = static_cast<std::size_t>(i);
  return u < width ? u : width - 1;
}

double limited_sigma(double sigma) { return std::min(sigma, kMaxBlurSigma); }

// A zero-filled buffer of n bytes for a whole picture. The first touch of fresh memory costs a page
// fault every 4 KiB, and for the tens of megabytes of a camera picture those faults took longer
// than the blur itself; advising huge pages before the zero fill makes it one fault every 2 MiB.
// The zero fill runs on the calling thread alone, so the pages are first asked for over the pool,
// a range of them per task: the system then finds and clears them on every worker at once, and
// the fill only writes memory that is already there (about a fifth less time in all for a
// 24-megapixel picture on a virtual machine, where each fault is dear). Both are hints: where the
// system declines them the buffer is the same, only slower to fill.
std::vector<std::uint8_t> picture_buffer(std::size_t n) {
  constexpr std::size_t kAdviseFrom = std::size_t{4} << 20;
  std::vector<std::uint8_t> out;
  out.reserve(n);
  if (n >= kAdviseFrom) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(out.data()) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(out.data()) + n) / page * page;
    if (end > begin) {
      madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
      constexpr std::uintptr_t kPopulateBytes = std::uintptr_t{2} << 20;
      tbb::parallel_for(Range(0, (end - begin + kPopulateBytes - 1) / kPopulateBytes), [&](const Range& range) {
        const std::uintptr_t from = begin + range.begin() * kPopulateBytes;
        const std::uintptr_t to = std::min<std::uintptr_t>(end, begin + range.end() * kPopulateBytes);
        madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
      });
#endif
    }
  }
  out.resize(n, 0);
  return out;
}

// Exact division by a fixed divisor d through one multiplication: floor(n / d) is
// (n * ceil(2^48 / d)) >> 48 whenever n * d < 2^48, which holds for every running sum of a box
// (n < 2^26 and d < 2^18 within kMaxBlurSigma).
struct Divider {
  explicit Divider(std::uint32_t d) : magic(((std::uint64_t{1} << 48) + d - 1) / d) {}
  std::uint32_t operator()(std::uint32_t n) const { return static_cast<std::uint32_t>((n * magic) >> 48); }
  std::uint64_t magic;
};

// One pixel of convolve_rows with the edge reads clamped.
void convolve_edge_pixel(const std::uint8_t* src, std::uint8_t* out, std::size_t width, std::size_t x,
                         std::span<const std::uint32_t> taps, std::size_t radius) {
  for (std::size_t c = 0; c < 3; ++c) {
    std::uint32_t acc = 32768;
    for (std::size_t m = 0; m < taps.size(); ++m) {
      const std::size_t at =
          clamp_index(static_cast<std::int64_t>(x + m) - static_cast<std::int64_t>(radius), width);
      acc += taps[m] * src[at * 3 + c];
    }
    out[x * 3 + c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(acc >> 16, 255));
  }
}

// One box pass of radius k from `row` into `dst`, the three channels side by side.
void box_pass(const std::uint8_t* row, std::uint8_t* dst, std::size_t width, std::uint32_t k) {
  const Divider divide(2 * k + 1);
  const std::size_t last = width - 1;
  std::uint32_t sum[3];
  for (std::size_t c = 0; c < 3; ++c) {
    // The window at x = 0 covers k + 1 copies of pixel 0, then pixels 1 .. k, those beyond the end
    // being the last pixel: summed in O(width) however large k is.
    const std::size_t inside = std::min<std::size_t>(k, last);
    std::uint64_t s = std::uint64_t{k + 1} * row[c];
    for (std::size_t i = 1; i <= inside; ++i) s += row[i * 3 + c];
    s += std::uint64_t{k - inside} * row[last * 3 + c];
    sum[c] = static_cast<std::uint32_t>(s);
  }
  for (std::size_t x = 0; x < width; ++x) {
    const std::size_t add = std::min<std::size_t>(x + k + 1, last);
    const std::size_t drop = x >= k ? x - k : 0;
    for (std::size_t c = 0; c < 3; ++c) {
      dst[x * 3 + c] = static_cast<std::uint8_t>(divide(sum[c] + k));
      sum[c] += row[add * 3 + c];
      sum[c] -= row[drop * 3 + c];
    }
  }
}

template <class Body>
void for_each_chunk(std::span<std::uint8_t> image, std::span<const std::uint8_t> blurred, Body body) {
  const std::size_t items = std::min((image.size() + kPixelChunkBytes - 1) / kPixelChunkBytes,
                                     (blurred.size() + kPixelChunkBytes - 1) / kPixelChunkBytes);
  tbb::parallel_for(Range(0, items), [&](const Range& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const std::size_t at = i * kPixelChunkBytes;
      const std::size_t n = std::min({kPixelChunkBytes, image.size() - at, blurred.size() - at});
      body(image.data() + at, blurred.data() + at, n);
    }
  });
}

float round_float_to_byte(float v) {
  if (!(v > 0.0f)) return 0.0f;
  return v < 255.0f ? std::round(v) : 255.0f;
}

// The exact kernel in both directions in one pass over the picture. A task takes a band of output
// rows and keeps, in a ring of 2r + 1 rows, the source rows its current output row needs, blurred
// along the row (row k in slot k mod 2r + 1: the rows of one window are consecutive, so their
// slots differ); output row y is then the kernel down the ring's rows y - r .. y + r, edge rows
// repeated. These are the sums of blur_rows and of rows of the transposed picture, so the bytes are
// those of the written order; the picture is read once and written once, the rows between stay in
// cache, and a band repeats only the 2r rows of its edges.
std::vector<std::uint8_t> convolve_picture(const Rgb8Image& image, std::span<const std::uint32_t> taps,
                                           BlurKernels kernels) {
  std::vector<std::uint8_t> out = picture_buffer(image.pixels.size());
  const std::size_t row_bytes = std::size_t{image.width} * 3;
  const std::size_t height = image.height;
  const std::size_t radius = taps.size() / 2;
  const std::size_t window = taps.size();
  // A band repeats the horizontal pass of the 2r rows at its edges: bands of a quarter of a
  // worker's share of the rows keep that repetition small and still leave the pool room to balance.
  constexpr std::size_t kMinBandRows = 64;
  const auto workers = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t band_rows = std::max(kMinBandRows, height / (4 * workers));
  tbb::parallel_for(Range(0, height, band_rows), [&](const Range& range) {
    std::vector<std::uint8_t> ring(window * row_bytes, 0);
    std::vector<const std::uint8_t*> rows(window);
    auto slot = [&](std::size_t k) { return ring.data() + (k % window) * row_bytes; };
    std::size_t next = range.begin() >= radius ? range.begin() - radius : 0;
    for (std::size_t y = range.begin(); y != range.end(); ++y) {
      for (const std::size_t last = std::min(y + radius, height - 1); next <= last; ++next) {
        convolve_rows(std::span(image.pixels).subspan(next * row_bytes, row_bytes),
                      std::span(slot(next), row_bytes), image.width, taps, radius, kernels);
      }
      for (std::size_t m = 0; m < window; ++m) {
        rows[m] = slot(clamp_index(static_cast<std::int64_t>(y + m) - static_cast<std::int64_t>(radius), height));
      }
      convolve_bytes(rows.data(), out.data() + y * row_bytes, row_bytes, taps, kernels);
    }
  });
  return out;
}

// The three box passes down the columns, the same integer means as rows of the transposed picture.
// A task takes a strip of columns (bytes j0 .. j1 of every row) through all three passes, with one
// running sum per byte of the strip, so every read and write is a run of contiguous bytes.
std::vector<std::uint8_t> box_columns(std::span<const std::uint8_t> in, std::uint32_t width, std::uint32_t height,
                                      const std::array<std::uint32_t, 3>& radii) {
  std::vector<std::uint8_t> out = picture_buffer(in.size());
  const std::size_t row_bytes = std::size_t{width} * 3;
  const std::size_t h = height;
  constexpr std::size_t kStrip = 192;
  tbb::parallel_for(Range(0, (row_bytes + kStrip - 1) / kStrip), [&](const Range& range) {
    std::vector<std::uint8_t> a(h * kStrip), b(h * kStrip);
    std::vector<std::uint32_t> sum(kStrip);
    for (std::size_t strip = range.begin(); strip != range.end(); ++strip) {
      const std::size_t j0 = strip * kStrip;
      const std::size_t n = std::min(kStrip, row_bytes - j0);
      for (std::size_t y = 0; y < h; ++y) std::memcpy(&a[y * kStrip], &in[y * row_bytes + j0], n);
      for (std::uint32_t k : radii) {
        const Divider divide(2 * k + 1);
        const std::size_t inside = std::min<std::size_t>(k, h - 1);
        for (std::size_t i = 0; i < n; ++i) {
          std::uint64_t s0 = std::uint64_t{k + 1} * a[i];
          for (std::size_t r = 1; r <= inside; ++r) s0 += a[r * kStrip + i];
          s0 += std::uint64_t{k - inside} * a[(h - 1) * kStrip + i];
          sum[i] = static_cast<std::uint32_t>(s0);
        }
        for (std::size_t y = 0; y < h; ++y) {
          const std::uint8_t* add = &a[std::min<std::size_t>(y + k + 1, h - 1) * kStrip];
          const std::uint8_t* drop = &a[(y >= k ? y - k : 0) * kStrip];
          std::uint8_t* dst = &b[y * kStrip];
          for (std::size_t i = 0; i < n; ++i) {
            dst[i] = static_cast<std::uint8_t>(divide(sum[i] + k));
            sum[i] = sum[i] + add[i] - drop[i];
          }
        }
        a.swap(b);
      }
      for (std::size_t y = 0; y < h; ++y) std::memcpy(&out[y * row_bytes + j0], &a[y * kStrip], n);
    }
  });
  return out;
}

}  // namespace

std::uint8_t round_to_byte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<std::uint8_t>(std::round(v));
}

std::int64_t saturate_i64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; every double below it converts without overflow.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::uint32_t saturate_u32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::vector<std::uint32_t> gaussian_taps(double sigma) {
  if (!(sigma > 0.0)) return {65536};
  sigma = limited_sigma(sigma);
  const std::int64_t r = std::max<std::int64_t>(saturate_i64(std::ceil(3.0 * sigma)), 0);
  const double spread = (2.0 * sigma) * sigma;
  std::vector<double> weights;
  weights.reserve(static_cast<std::size_t>(2 * r + 1));
  double sum = 0.0;
  for (std::int64_t x = -r; x <= r; ++x) {
    // The middle weight is 1 whatever the sigma: once (2 sigma) sigma underflows to 0 (sigmas
    // below about 1e-162), 0 / 0 would make it NaN and every tap 0, a black picture. The others
    // then fall to exp(-inf) = 0, which is the identity kernel such a sigma stands for.
    const double w = x == 0 ? 1.0 : std::exp(-static_cast<double>(x * x) / spread);
    weights.push_back(w);
    sum += w;
  }
  std::vector<std::uint32_t> taps;
  taps.reserve(weights.size());
  for (double w : weights) taps.push_back(saturate_u32(std::round(w / sum * 65536.0)));
  return taps;
}

std::array<std::uint32_t, 3> box_radii(double sigma) {
  const double d = 12.0 * sigma * sigma;
  const std::int64_t f0 = saturate_i64(std::floor(std::sqrt(d / 3.0 + 1.0)));
  const std::int64_t wl = f0 % 2 != 0 ? f0 : f0 - 1;
  const double w = static_cast<double>(wl);
  const std::int64_t m = saturate_i64(std::round((d - 3.0 * w * w - 12.0 * w - 9.0) / (-4.0 * w - 4.0)));
  std::array<std::uint32_t, 3> radii{};
  for (std::int64_t i = 0; i < 3; ++i) {
    radii[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i < m ? (wl - 1) / 2 : (wl + 1) / 2);
  }
  return radii;
}

void convolve_rows(std::span<const std::uint8_t> src, std::span<std::uint8_t> out, std::uint32_t width,
                   std::span<const std::uint32_t> taps, std::size_t radius, BlurKernels kernels) {
  const std::size_t w = width;
  if (taps.empty()) {
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(w * 3), std::uint8_t{0});
    return;
  }
  if (w <= 2 * radius) {
    for (std::size_t x = 0; x < w; ++x) convolve_edge_pixel(src.data(), out.data(), w, x, taps, radius);
    return;
  }
  for (std::size_t x = 0; x < radius; ++x) convolve_edge_pixel(src.data(), out.data(), w, x, taps, radius);
  for (std::size_t x = w - radius; x < w; ++x) convolve_edge_pixel(src.data(), out.data(), w, x, taps, radius);
  // Interior pixel x = radius + k reads pixels k .. k + 2 radius: tap m's source is the row from
  // pixel m on.
  std::vector<const std::uint8_t*> shifted(taps.size());
  for (std::size_t m = 0; m < taps.size(); ++m) shifted[m] = src.data() + m * 3;
  convolve_bytes(shifted.data(), out.data() + radius * 3, (w - 2 * radius) * 3, taps, kernels);
}

void box_blur_rows(std::span<const std::uint8_t> src, std::span<std::uint8_t> out, std::uint32_t width,
                   const std::array<std::uint32_t, 3>& radii, std::vector<std::uint8_t>& scratch) {
  const std::size_t bytes = std::size_t{width} * 3;
  if (scratch.size() < bytes) scratch.resize(bytes, 0);
  std::copy(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(bytes), out.begin());
  for (std::uint32_t k : radii) {
    box_pass(out.data(), scratch.data(), width, k);
    std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(bytes), out.begin());
  }
}

std::vector<std::uint8_t> blur_rows(std::span<const std::uint8_t> pixels, std::uint32_t width, double sigma,
                                    BlurKernels kernels) {
  if (!(sigma > 0.0)) return std::vector<std::uint8_t>(pixels.begin(), pixels.end());
  sigma = limited_sigma(sigma);
  std::vector<std::uint8_t> out = picture_buffer(pixels.size());
  const std::size_t row_bytes = std::size_t{width} * 3;
  const std::size_t rows = row_bytes == 0 ? 0 : pixels.size() / row_bytes;
  if (sigma < kBoxBlurSigma) {
    const std::vector<std::uint32_t> taps = gaussian_taps(sigma);
    const std::size_t radius = taps.size() / 2;
    tbb::parallel_for(Range(0, rows), [&](const Range& range) {
      for (std::size_t y = range.begin(); y != range.end(); ++y) {
        convolve_rows(pixels.subspan(y * row_bytes, row_bytes), std::span(out).subspan(y * row_bytes, row_bytes),
                      width, taps, radius, kernels);
      }
    });
  } else {
    const std::array<std::uint32_t, 3> radii = box_radii(sigma);
    tbb::parallel_for(Range(0, rows), [&](const Range& range) {
      std::vector<std::uint8_t> scratch(row_bytes, 0);
      for (std::size_t y = range.begin(); y != range.end(); ++y) {
        box_blur_rows(pixels.subspan(y * row_bytes, row_bytes), std::span(out).subspan(y * row_bytes, row_bytes),
                      width, radii, scratch);
      }
    });
  }
  return out;
}

std::vector<std::uint8_t> transpose_rgb(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                        std::uint32_t height) {
  std::vector<std::uint8_t> out(pixels.size(), 0);
  const std::size_t out_row = std::size_t{height} * 3;
  // A task takes a band of output rows (source columns) and walks the source in strips of rows,
  // so each source cache line is read once for the whole band.
  constexpr std::size_t kBand = 16;
  constexpr std::size_t kStrip = 64;
  tbb::parallel_for(Range(0, width, kBand), [&](const Range& range) {
    for (std::size_t k0 = 0; k0 < height; k0 += kStrip) {
      const std::size_t k1 = std::min<std::size_t>(k0 + kStrip, height);
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        std::uint8_t* o = out.data() + i * out_row;
        const std::uint8_t* s = pixels.data() + i * 3;
        // Four bytes at a time where the fourth is still inside both rows: it is overwritten by the
        // next pixel of this output row; the row's last pixel and the source's last column go
        // byte by byte.
        const std::size_t wide_end = i + 1 < width ? std::min<std::size_t>(k1, std::size_t{height} - 1) : k0;
        std::size_t k = k0;
        for (; k < wide_end; ++k) std::memcpy(o + k * 3, s + k * std::size_t{width} * 3, 4);
        for (; k < k1; ++k) std::memcpy(o + k * 3, s + k * std::size_t{width} * 3, 3);
      }
    }
  });
  return out;
}

std::vector<std::uint8_t> gaussian_blur(const Rgb8Image& image, double sigma, BlurKernels kernels) {
  if (!(sigma > 0.0)) return image.pixels;
  sigma = limited_sigma(sigma);
  if (sigma < kBoxBlurSigma) return convolve_picture(image, gaussian_taps(sigma), kernels);
  // The vertical pass runs down the columns directly: the sums of rows of the transposed picture,
  // without its two copies.
  return box_columns(blur_rows(image.pixels, image.width, sigma, kernels), image.width, image.height,
                     box_radii(sigma));
}

void rotate_rows(std::span<std::uint8_t> out, std::uint32_t y, const Rgb8Image& src, const Rotation& rotation) {
  const std::uint32_t w = src.width;
  const std::uint32_t h = src.height;
  const double max_x = static_cast<double>(w - 1);
  const double max_y = static_cast<double>(h - 1);
  const double dy = static_cast<double>(y) + 0.5 - rotation.cy;
  const std::size_t stride = std::size_t{w} * 3;
  for (std::uint32_t x = 0; x < w; ++x) {
    const double dx = static_cast<double>(x) + 0.5 - rotation.cx;
    double sx = rotation.cx + (rotation.cos * dx + rotation.sin * dy) / rotation.zoom - 0.5;
    double sy = rotation.cy + (rotation.cos * dy - rotation.sin * dx) / rotation.zoom - 0.5;
    // Written so that a NaN (a zoom of 0 from a wild angle) also lands on the first pixel.
    if (!(sx > 0.0)) sx = 0.0;
    if (!(sy > 0.0)) sy = 0.0;
    sx = std::min(sx, max_x);
    sy = std::min(sy, max_y);
    const auto x0 = static_cast<std::uint32_t>(std::floor(sx));
    const auto y0 = static_cast<std::uint32_t>(std::floor(sy));
    const std::uint32_t x1 = std::min(x0 + 1, w - 1);
    const std::uint32_t y1 = std::min(y0 + 1, h - 1);
    const double fx = sx - x0;
    const double fy = sy - y0;
    const std::uint8_t* p00 = src.pixels.data() + y0 * stride + std::size_t{x0} * 3;
    const std::uint8_t* p10 = src.pixels.data() + y0 * stride + std::size_t{x1} * 3;
    const std::uint8_t* p01 = src.pixels.data() + y1 * stride + std::size_t{x0} * 3;
    const std::uint8_t* p11 = src.pixels.data() + y1 * stride + std::size_t{x1} * 3;
    for (std::size_t c = 0; c < 3; ++c) {
      const double v = (p11[c] * fx + p01[c] * (1.0 - fx)) * fy + (p10[c] * fx + p00[c] * (1.0 - fx)) * (1.0 - fy);
      out[std::size_t{x} * 3 + c] = round_to_byte(v);
    }
  }
}

Rgb8Image rotate_image(const Rgb8Image& src, const Rotation& rotation) {
  Rgb8Image out{src.width, src.height, std::vector<std::uint8_t>(src.pixels.size(), 0)};
  const std::size_t row_bytes = std::size_t{src.width} * 3;
  tbb::parallel_for(Range(0, src.height), [&](const Range& range) {
    for (std::size_t y = range.begin(); y != range.end(); ++y) {
      rotate_rows(std::span(out.pixels).subspan(y * row_bytes, row_bytes), static_cast<std::uint32_t>(y), src,
                  rotation);
    }
  });
  return out;
}

void focus_blend_rows(std::span<std::uint8_t> row, std::span<const std::uint8_t> effect_row, std::uint32_t y,
                      std::uint32_t width, std::uint32_t height, const FocusBlend& blend) {
  auto mix = [&](std::size_t x, double c) {
    if (c == 0.0) return;
    for (std::size_t i = x * 3; i < x * 3 + 3; ++i) {
      row[i] = round_to_byte(effect_row[i] * c + row[i] * (1.0 - c));
    }
  };
  if (blend.graduated) {
    const double c =
        clamp01((blend.y - (static_cast<double>(y) + 0.5) / height) / blend.size + 0.5) * blend.amount;
    // NaN-safe: an amount that is not a number mixes nothing.
    const double amount_safe = c == c ? c : 0.0;
    for (std::size_t x = 0; x < width; ++x) mix(x, amount_safe);
    return;
  }
  const double r = static_cast<double>(std::max(width, height)) * blend.size;
  const double half = r / 2.0;
  const double fy = static_cast<double>(y) + 0.5 - height * blend.y;
  for (std::size_t x = 0; x < width; ++x) {
    const double d = std::hypot(static_cast<double>(x) + 0.5 - width * blend.x, fy);
    mix(x, clamp01((d - half) / half));
  }
}

void blend_focus(Rgb8Image& picture, std::span<const std::uint8_t> effect, const FocusBlend& blend) {
  const std::size_t row_bytes = std::size_t{picture.width} * 3;
  tbb::parallel_for(Range(0, picture.height), [&](const Range& range) {
    for (std::size_t y = range.begin(); y != range.end(); ++y) {
      focus_blend_rows(std::span(picture.pixels).subspan(y * row_bytes, row_bytes),
                       effect.subspan(y * row_bytes, row_bytes), static_cast<std::uint32_t>(y), picture.width,
                       picture.height, blend);
    }
  });
}

void sharpen_rows(std::span<std::uint8_t> image, std::span<const std::uint8_t> blurred, float k) {
  for_each_chunk(image, blurred, [k](std::uint8_t* p, const std::uint8_t* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const float v = static_cast<float>(p[i]) + static_cast<float>(static_cast<int>(p[i]) - b[i]) * k;
      p[i] = static_cast<std::uint8_t>(round_float_to_byte(v));
    }
  });
}

void glow_rows(std::span<std::uint8_t> image, std::span<const std::uint8_t> blurred, float k) {
  for_each_chunk(image, blurred, [k](std::uint8_t* p, const std::uint8_t* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const float v = static_cast<float>(255 - p[i]) * (static_cast<float>(b[i]) * k) + static_cast<float>(p[i]);
      p[i] = static_cast<std::uint8_t>(round_float_to_byte(v));
    }
  });
}

}  // namespace torvel
