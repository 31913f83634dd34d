// The triangle-filter resampler. Thumbnail fits are small (a 260 x 195 preview to 256 x 192, a
// 750 x 500 DCT-scaled photo to 256 x 171), and at those sizes the general-purpose scalers spend
// most of their time setting up and converting, so this one does only the filter.
//
// The vertical pass runs first: each target row is the weighted sum of a few source rows, an
// operation on whole rows that the vector units take sixteen bytes at a time, and it needs only one
// intermediate row rather than a whole intermediate image. The horizontal pass then filters that
// row, two taps of all three channels per vector step.
//
// Fixed point: the weights of one target pixel are 14-bit and sum to exactly 16384 (rounded on
// their running sum, so no weight is lost however many taps there are); the intermediate row holds
// values scaled by 128, which stays below 32767, so that both passes multiply 16-bit values into
// 32-bit sums with no overflow. Weights are never negative, so no result leaves 0 to 255.
#include "indexer/imaging/triangle_resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "indexer/imaging/pixel_buffer.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#include <tmmintrin.h>
#define TORVEL_RESAMPLE_X86 1
#endif

namespace torvel {
namespace {

constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;
// The intermediate row keeps 7 fractional bits: 255 * 128 = 32640 fits a signed 16-bit lane.
constexpr int kRowShift = kWeightBits - 7;
constexpr int kOutShift = kWeightBits + 7;
// The horizontal vector step loads eight 16-bit values from a pair's first tap: the pixel of the
// pair's (possibly padding) second tap and two values beyond, so the row has that much slack on
// top of room for the padding taps.
constexpr std::size_t kRowSlack = 8;

// The taps of one axis: for target index i, `count[i]` weights (always even, the last one zero when
// the real number is odd) applying to source indices first[i], first[i] + 1, ... Padding taps, of
// weight zero, may name indices past the last one. With `uniform`, every target index has the
// same count (`widest`), padded at the end: the horizontal loop then runs a fixed number of steps.
// `pair[offset[i] / 2 + k / 2]` holds taps k and k + 1 as the four 32-bit lanes of a vector madd
// take them (the first weight in the low half of each lane), so that the inner loops load them
// rather than build them.
struct AxisTaps {
  std::uint32_t src = 0, dst = 0;
  bool uniform = false;
  std::uint32_t widest = 0;
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::size_t> offset;
  std::vector<std::int16_t> weight;
  struct alignas(16) Pair {
    std::int32_t lanes[4];
  };
  std::vector<Pair> pair;
};

AxisTaps axis_taps(std::uint32_t src, std::uint32_t dst, bool uniform) {
  AxisTaps taps;
  taps.src = src;
  taps.dst = dst;
  taps.uniform = uniform;
  taps.first.resize(dst);
  taps.count.resize(dst);
  taps.offset.resize(dst);
  const double scale = static_cast<double>(src) / static_cast<double>(dst);
  const double radius = std::max(1.0, scale);
  const auto last_index = static_cast<std::int64_t>(src) - 1;
  std::vector<double> raw;
  for (std::uint32_t i = 0; i < dst; ++i) {
    const double centre = (static_cast<double>(i) + 0.5) * scale - 0.5;
    // The taps strictly inside the triangle; those beyond an edge fold onto the edge pixel.
    const auto lo = static_cast<std::int64_t>(std::floor(centre - radius)) + 1;
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + radius)) - 1;
    const std::int64_t first = std::clamp<std::int64_t>(lo, 0, last_index);
    const std::int64_t last = std::clamp<std::int64_t>(hi, 0, last_index);
    raw.assign(static_cast<std::size_t>(last - first + 1), 0.0);
    double sum = 0;
    for (std::int64_t j = lo; j <= hi; ++j) {
      const double w = 1.0 - std::abs(static_cast<double>(j) - centre) / radius;
      if (w <= 0) continue;
      raw[static_cast<std::size_t>(std::clamp(j, first, last) - first)] += w;
      sum += w;
    }
    if (sum <= 0) {  // cannot happen with radius >= 1, but a target pixel never goes black for it
      raw.assign(1, 1.0);
      sum = 1.0;
    }
    const std::size_t n = raw.size();
    const std::size_t padded = n + (n & 1);
    taps.first[i] = static_cast<std::uint32_t>(first);
    taps.count[i] = static_cast<std::uint32_t>(padded);
    taps.offset[i] = taps.weight.size();
    double running = 0;
    long given = 0;
    for (std::size_t k = 0; k < n; ++k) {
      running += raw[k];
      const long upto = std::lround(running / sum * kWeightOne);
      taps.weight.push_back(static_cast<std::int16_t>(upto - given));
      given = upto;
    }
    if (padded != n) taps.weight.push_back(0);
    taps.widest = std::max(taps.widest, static_cast<std::uint32_t>(padded));
  }
  if (uniform) {
    std::vector<std::int16_t> spread(std::size_t{dst} * taps.widest, 0);
    for (std::uint32_t i = 0; i < dst; ++i) {
      std::copy_n(taps.weight.begin() + static_cast<std::ptrdiff_t>(taps.offset[i]), taps.count[i],
                  spread.begin() + static_cast<std::ptrdiff_t>(std::size_t{i} * taps.widest));
      taps.offset[i] = std::size_t{i} * taps.widest;
      taps.count[i] = taps.widest;
    }
    taps.weight = std::move(spread);
  }
  taps.pair.resize(taps.weight.size() / 2);
  for (std::size_t k = 0; k < taps.pair.size(); ++k) {
    const auto lane = static_cast<std::int32_t>(
        static_cast<std::uint16_t>(taps.weight[2 * k]) |
        static_cast<std::uint32_t>(static_cast<std::uint16_t>(taps.weight[2 * k + 1])) << 16);
    for (std::int32_t& l : taps.pair[k].lanes) l = lane;
  }
  return taps;
}

// The taps of the last two sizes the calling thread resampled along either axis: the scan and the
// thumbnail workers fit long runs of pictures of a few sizes, and working the weights out again is
// a fair part of a small fit.
const AxisTaps& cached_axis_taps(std::uint32_t src, std::uint32_t dst, bool uniform) {
  thread_local AxisTaps recent[2];
  thread_local unsigned newest = 0;
  // A hit becomes the newest, so that the other axis's miss, which replaces the older entry, never
  // replaces the taps the caller holds for this one.
  for (unsigned i = 0; i < 2; ++i) {
    if (recent[i].src == src && recent[i].dst == dst && recent[i].uniform == uniform) {
      newest = i;
      return recent[i];
    }
  }
  newest ^= 1;
  recent[newest] = axis_taps(src, dst, uniform);
  return recent[newest];
}

// Bytes [from, to) of one target row of the vertical pass: `out[x]` = the taps' weighted sum of
// the source rows at byte x, scaled by 128 and rounded.
void vertical_slice_portable(const std::uint8_t* src, std::size_t stride, std::uint32_t src_rows,
                             const AxisTaps& taps, std::uint32_t y, std::size_t from, std::size_t to,
                             std::vector<std::int32_t>& acc, std::int16_t* out) {
  acc.assign(to - from, 1 << (kRowShift - 1));
  const std::int16_t* w = &taps.weight[taps.offset[y]];
  for (std::uint32_t k = 0; k < taps.count[y]; ++k) {
    if (w[k] == 0) continue;
    const std::uint8_t* s = src + std::min(taps.first[y] + k, src_rows - 1) * stride + from;
    for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += w[k] * s[i];
  }
  for (std::size_t i = 0; i < acc.size(); ++i) out[from + i] = static_cast<std::int16_t>(acc[i] >> kRowShift);
}

// One whole target row of the vertical pass; `bytes` is the row length (3 * width).
void vertical_row_portable(const std::uint8_t* src, std::size_t stride, std::uint32_t src_rows,
                           const AxisTaps& taps, std::uint32_t y, std::size_t bytes,
                           std::vector<std::int32_t>& acc, std::int16_t* out) {
  vertical_slice_portable(src, stride, src_rows, taps, y, 0, bytes, acc, out);
}

std::uint8_t clamp_byte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

void horizontal_row_portable(const std::int16_t* row, const AxisTaps& taps, std::uint32_t width,
                             std::uint8_t* out) {
  for (std::uint32_t x = 0; x < width; ++x, out += 3) {
    std::int32_t r = 1 << (kOutShift - 1), g = r, b = r;
    const std::int16_t* w = &taps.weight[taps.offset[x]];
    const std::int16_t* p = row + std::size_t{taps.first[x]} * 3;
    for (std::uint32_t k = 0; k < taps.count[x]; ++k, p += 3) {
      r += w[k] * p[0];
      g += w[k] * p[1];
      b += w[k] * p[2];
    }
    out[0] = clamp_byte(r >> kOutShift);
    out[1] = clamp_byte(g >> kOutShift);
    out[2] = clamp_byte(b >> kOutShift);
  }
}

#if TORVEL_RESAMPLE_X86

// SSE2 is part of every x86-64 processor. Two source rows per step: their bytes interleaved as
// 16-bit pairs, multiplied by the two weights and summed in one madd.
void vertical_row_sse2(const std::uint8_t* src, std::size_t stride, std::uint32_t src_rows, const AxisTaps& taps,
                       std::uint32_t y, std::size_t bytes, std::vector<std::int32_t>& acc, std::int16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(1 << (kRowShift - 1));
  const auto* pairs = reinterpret_cast<const __m128i*>(&taps.pair[taps.offset[y] / 2]);
  const std::uint32_t count = taps.count[y];
  const std::uint32_t first = taps.first[y];
  std::size_t x = 0;
  for (; x + 16 <= bytes; x += 16) {
    __m128i a0 = half, a1 = half, a2 = half, a3 = half;
    for (std::uint32_t k = 0; k < count; k += 2) {
      const std::uint32_t ra = first + k;
      const std::uint32_t rb = std::min(ra + 1, src_rows - 1);
      const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + ra * stride + x));
      const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + rb * stride + x));
      const __m128i wv = _mm_load_si128(pairs + k / 2);
      const __m128i al = _mm_unpacklo_epi8(pa, zero), ah = _mm_unpackhi_epi8(pa, zero);
      const __m128i bl = _mm_unpacklo_epi8(pb, zero), bh = _mm_unpackhi_epi8(pb, zero);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(al, bl), wv));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(al, bl), wv));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi16(ah, bh), wv));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi16(ah, bh), wv));
    }
    a0 = _mm_srai_epi32(a0, kRowShift);
    a1 = _mm_srai_epi32(a1, kRowShift);
    a2 = _mm_srai_epi32(a2, kRowShift);
    a3 = _mm_srai_epi32(a3, kRowShift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(a0, a1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 8), _mm_packs_epi32(a2, a3));
  }
  // The last bytes of the row, fewer than a vector.
  if (x < bytes) vertical_slice_portable(src, stride, src_rows, taps, y, x, bytes, acc, out);
}

// Two taps of one target pixel per step: the eight 16-bit values from the first tap are shuffled
// into (r0 r1 g0 g1 b0 b1 0 0) and one madd with the weight pair gives the three channel sums. The
// taps are uniform, so `Steps` (pairs per pixel) is fixed where it is a template argument (0: read
// from the taps) and the loop has no branch the predictor can miss. Every pixel but the row's last
// is stored as four bytes, the fourth overwritten by the next pixel.
template <std::uint32_t Steps>
__attribute__((target("ssse3"))) void horizontal_row_ssse3(const std::int16_t* row, const AxisTaps& taps,
                                                           std::uint32_t width, std::uint8_t* out) {
  const __m128i order = _mm_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -128, -128, -128, -128);
  const __m128i half = _mm_set1_epi32(1 << (kOutShift - 1));
  const std::uint32_t steps = Steps != 0 ? Steps : taps.widest / 2;
  // Plain pointers: the byte stores below may alias anything, so members read through `taps`
  // would be loaded again on every pixel.
  const std::uint32_t* first = taps.first.data();
  const auto* w = reinterpret_cast<const __m128i*>(taps.pair.data());
  for (std::uint32_t x = 0; x < width; ++x, out += 3) {
    __m128i acc = half;
    const std::int16_t* p = row + std::size_t{first[x]} * 3;
    for (std::uint32_t k = 0; k < steps; ++k, p += 6, ++w) {
      const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), order);
      acc = _mm_add_epi32(acc, _mm_madd_epi16(v, _mm_load_si128(w)));
    }
    acc = _mm_srai_epi32(acc, kOutShift);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(acc, acc), acc);
    const auto rgb = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
    std::memcpy(out, &rgb, x + 1 < width ? 4 : 3);
  }
}

void horizontal_row_vector(const std::int16_t* row, const AxisTaps& taps, std::uint32_t width, std::uint8_t* out) {
  switch (taps.widest) {
    case 2: return horizontal_row_ssse3<1>(row, taps, width, out);
    case 4: return horizontal_row_ssse3<2>(row, taps, width, out);
    case 6: return horizontal_row_ssse3<3>(row, taps, width, out);
    case 8: return horizontal_row_ssse3<4>(row, taps, width, out);
    default: return horizontal_row_ssse3<0>(row, taps, width, out);
  }
}

bool has_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}

#endif

}  // namespace

Rgb8Image triangle_resample(const Rgb8Image& src, std::uint32_t width, std::uint32_t height,
                            ResampleKernels kernels) {
  const AxisTaps& columns = cached_axis_taps(src.width, width, true);
  const AxisTaps& rows = cached_axis_taps(src.height, height, false);
  const std::size_t stride = std::size_t{src.width} * 3;
  auto vertical = vertical_row_portable;
  auto horizontal = horizontal_row_portable;
#if TORVEL_RESAMPLE_X86
  if (kernels == ResampleKernels::best) {
    vertical = vertical_row_sse2;
    if (has_ssse3()) horizontal = horizontal_row_vector;
  }
#else
  (void)kernels;
#endif
  // Room past the row for the padding taps of the last pixels and the vector step's overreach.
  std::vector<std::int16_t> row(stride + std::size_t{columns.widest} * 3 + kRowSlack, 0);
  std::vector<std::int32_t> acc;
  Rgb8Image out;
  out.width = width;
  out.height = height;
  out.pixels = pixel_buffer(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    vertical(src.pixels.data(), stride, src.height, rows, y, stride, acc, row.data());
    horizontal(row.data(), columns, width, out.pixels.data() + std::size_t{y} * width * 3);
  }
  return out;
}

}  // namespace torvel
