// The exact kernel's inner loop (fixed_point_convolve.h).
//
// The vector loops rest on two exact rewrites of the sum. The taps of a gaussian are symmetric, so
// the two sources of equal taps are added first (two bytes make at most 510, a 16-bit value) and
// multiplied once: 11 taps become 6 products. The products are then formed two at a time by the
// 16-bit multiply-add, which takes a pair of 16-bit values and a pair of taps into one 32-bit sum;
// it multiplies signed values, so each tap must stay below 32768, and a larger middle tap (sigma
// under about 0.8) is split into two halves applied to the same source. No product or pair sum
// comes near 2^31, and 32-bit additions wrap exactly as the unsigned ones of the portable loop, so
// the sums, and therefore the bytes, are the same.
#include "indexer/edit_render/fixed_point_convolve.h"

#include <algorithm>
#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#define TORVEL_CONVOLVE_X86 1
#endif

namespace torvel {
namespace {

constexpr std::size_t kPortableBlock = 256;

// Up to kPortableBlock bytes, taps outer and bytes inner with the block's sums in the first-level
// cache; a full block has a constant length, which lets the compiler vectorise the inner loop
// without a remainder.
template <bool Full>
[[gnu::always_inline]] inline void portable_block(const std::uint8_t* const* sources, std::size_t offset,
                                                  std::uint8_t* out, std::size_t n, const std::uint32_t* taps,
                                                  std::size_t count) {
  const std::size_t len = Full ? kPortableBlock : n;
  std::uint32_t acc[kPortableBlock];
  for (std::size_t i = 0; i < len; ++i) acc[i] = 32768;
  for (std::size_t m = 0; m < count; ++m) {
    const std::uint32_t t = taps[m];
    const std::uint8_t* s = sources[m] + offset;
    for (std::size_t i = 0; i < len; ++i) acc[i] += t * s[i];
  }
  for (std::size_t i = 0; i < len; ++i)
    out[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(acc[i] >> 16, 255));
}

// Bytes begin .. end. Built for the machine's widest vectors where it has them as well (the integer
// results are the same either way).
__attribute__((target_clones("avx2", "default"))) void convolve_portable(const std::uint8_t* const* sources,
                                                                         std::uint8_t* out, std::size_t begin,
                                                                         std::size_t end,
                                                                         const std::uint32_t* taps,
                                                                         std::size_t count) {
  std::size_t j = begin;
  for (; j + kPortableBlock <= end; j += kPortableBlock) {
    portable_block<true>(sources, j, out + j, kPortableBlock, taps, count);
  }
  if (j < end) portable_block<false>(sources, j, out + j, end - j, taps, count);
}

#if TORVEL_CONVOLVE_X86

constexpr std::size_t kMaxRadius = 6;

// The 16-bit values of one step, in multiply-add order: for k < R the sum of sources k and 2R - k,
// then source R (twice when its tap is split), then a zero when that makes an odd count. `weight`
// holds the matching taps, two to a 32-bit lane as the multiply-add takes them (the first in the
// low half).
template <std::size_t R, bool Split>
struct Plan {
  static constexpr std::size_t kValues = R + 1 + (Split ? 1 : 0);
  static constexpr std::size_t kPairs = (kValues + 1) / 2;
  std::array<std::int32_t, kPairs> weight{};

  explicit Plan(const std::uint32_t* taps) {
    std::array<std::uint32_t, kPairs * 2> t{};
    for (std::size_t k = 0; k < R; ++k) t[k] = taps[k];
    if (Split) {
      t[R] = taps[R] - taps[R] / 2;
      t[R + 1] = taps[R] / 2;
    } else {
      t[R] = taps[R];
    }
    for (std::size_t p = 0; p < kPairs; ++p) weight[p] = static_cast<std::int32_t>(t[2 * p] | t[2 * p + 1] << 16);
  }
};

// The operations of one step, on 128-bit vectors (eight bytes a step; SSE2 is part of every x86-64
// processor) and on 256-bit ones (sixteen). The 256-bit unpacks and packs work within each 128-bit
// half, so the multiply-adds give bytes 0-3 and 8-11 (low) and 4-7 and 12-15 (high), and the pack
// of the two puts the sixteen 16-bit results back in order. Vectors go in and out by reference: the
// shared loop that calls these has no target of its own, and vectors passed by value through it
// would take the baseline calling convention (which compilers warn of, or refuse).
struct Sse2 {
  using V = __m128i;
  static constexpr std::size_t kStep = 8;
  static void widen(V& v, const std::uint8_t* at) {
    v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), _mm_setzero_si128());
  }
  static void add16(V& v, const V& a, const V& b) { v = _mm_add_epi16(a, b); }
  static void zero(V& v) { v = _mm_setzero_si128(); }
  static void all(V& v, std::int32_t lane) { v = _mm_set1_epi32(lane); }
  // acc += the multiply-add of the low (high) halves of a and b interleaved with the weight pair w.
  static void madd_low(V& acc, const V& a, const V& b, const V& w) {
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
  }
  static void madd_high(V& acc, const V& a, const V& b, const V& w) {
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
  }
  // The sums as unsigned (logical shift); 32-bit values above 255 saturate to 255 through the two
  // signed-to-unsigned packs, as min(sum >> 16, 255) does.
  static void store(std::uint8_t* out, const V& lo, const V& hi) {
    const V words = _mm_packs_epi32(_mm_srli_epi32(lo, 16), _mm_srli_epi32(hi, 16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
  }
};

#define TORVEL_AVX2 __attribute__((target("avx2")))
#define TORVEL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vnni")))
struct Avx2 {
  using V = __m256i;
  static constexpr std::size_t kStep = 16;
  TORVEL_AVX2 static void widen(V& v, const std::uint8_t* at) {
    v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
  }
  TORVEL_AVX2 static void add16(V& v, const V& a, const V& b) { v = _mm256_add_epi16(a, b); }
  TORVEL_AVX2 static void zero(V& v) { v = _mm256_setzero_si256(); }
  TORVEL_AVX2 static void all(V& v, std::int32_t lane) { v = _mm256_set1_epi32(lane); }
  TORVEL_AVX2 static void madd_low(V& acc, const V& a, const V& b, const V& w) {
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
  }
  TORVEL_AVX2 static void madd_high(V& acc, const V& a, const V& b, const V& w) {
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
  }
  TORVEL_AVX2 static void store(std::uint8_t* out, const V& lo, const V& hi) {
    const V words = _mm256_packs_epi32(_mm256_srli_epi32(lo, 16), _mm256_srli_epi32(hi, 16));
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  }
};

// 512-bit vectors (thirty-two bytes a step) on processors with the byte and word instructions and
// the dot-product one, which does a multiply-add and the addition into the sums in one instruction
// (wrapping as the two instructions do, and no pair sum comes near the limit). The unpacks and the
// signed pack work within each 128-bit quarter as the 256-bit ones do within their halves, so the
// pack of the low and high sums gives the thirty-two 16-bit results in order; they are at most 32767,
// and the unsigned saturating narrowing caps them at 255.
struct Avx512 {
  using V = __m512i;
  static constexpr std::size_t kStep = 32;
  TORVEL_AVX512 static void widen(V& v, const std::uint8_t* at) {
    v = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
  }
  TORVEL_AVX512 static void add16(V& v, const V& a, const V& b) { v = _mm512_add_epi16(a, b); }
  TORVEL_AVX512 static void zero(V& v) { v = _mm512_setzero_si512(); }
  TORVEL_AVX512 static void all(V& v, std::int32_t lane) { v = _mm512_set1_epi32(lane); }
  TORVEL_AVX512 static void madd_low(V& acc, const V& a, const V& b, const V& w) {
    acc = _mm512_dpwssd_epi32(acc, _mm512_unpacklo_epi16(a, b), w);
  }
  TORVEL_AVX512 static void madd_high(V& acc, const V& a, const V& b, const V& w) {
    acc = _mm512_dpwssd_epi32(acc, _mm512_unpackhi_epi16(a, b), w);
  }
  // The zero-masked forms with every lane selected are the plain instructions; the plain forms'
  // headers start from an undefined vector, which the compiler takes for an uninitialised read.
  TORVEL_AVX512 static void store(std::uint8_t* out, const V& lo, const V& hi) {
    const V words =
        _mm512_packs_epi32(_mm512_maskz_srli_epi32(0xffff, lo, 16), _mm512_maskz_srli_epi32(0xffff, hi, 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_maskz_cvtusepi16_epi8(0xffffffffu, words));
  }
};

// The bytes at a and at b widened and added.
template <class Isa>
[[gnu::always_inline]] inline void widen_sum(typename Isa::V& v, const std::uint8_t* a, const std::uint8_t* b) {
  typename Isa::V wa, wb;
  Isa::widen(wa, a);
  Isa::widen(wb, b);
  Isa::add16(v, wa, wb);
}

// Whole steps of the loop: each source's bytes widened to 16 bits, the equal-tap pairs added, and
// two multiply-adds per pair of values (the low and high halves of the step). Returns the bytes done.
template <class Isa, std::size_t R, bool Split>
[[gnu::always_inline]] inline std::size_t convolve_steps(const std::uint8_t* const* s, std::uint8_t* out,
                                                         std::size_t n, const std::uint32_t* taps) {
  using P = Plan<R, Split>;
  using V = typename Isa::V;
  const P plan(taps);
  V weight[P::kPairs];
  for (std::size_t p = 0; p < P::kPairs; ++p) Isa::all(weight[p], plan.weight[p]);
  std::size_t i = 0;
  for (; i + Isa::kStep <= n; i += Isa::kStep) {
    // Unrolled whole, so that the values stay in registers.
    V v[P::kPairs * 2];
#pragma GCC unroll 8
    for (std::size_t k = 0; k < R; ++k) widen_sum<Isa>(v[k], s[k] + i, s[2 * R - k] + i);
    Isa::widen(v[R], s[R] + i);
    if constexpr (Split) Isa::widen(v[R + 1], s[R] + i);
    if constexpr (P::kValues % 2 != 0) Isa::zero(v[P::kValues]);
    V lo, hi;
    Isa::all(lo, 32768);
    Isa::all(hi, 32768);
#pragma GCC unroll 8
    for (std::size_t p = 0; p < P::kPairs; ++p) {
      Isa::madd_low(lo, v[2 * p], v[2 * p + 1], weight[p]);
      Isa::madd_high(hi, v[2 * p], v[2 * p + 1], weight[p]);
    }
    Isa::store(out + i, lo, hi);
  }
  return i;
}

template <std::size_t R, bool Split>
std::size_t convolve_sse2(const std::uint8_t* const* s, std::uint8_t* out, std::size_t n,
                          const std::uint32_t* taps) {
  return convolve_steps<Sse2, R, Split>(s, out, n, taps);
}

template <std::size_t R, bool Split>
TORVEL_AVX2 std::size_t convolve_avx2(const std::uint8_t* const* s, std::uint8_t* out, std::size_t n,
                                      const std::uint32_t* taps) {
  return convolve_steps<Avx2, R, Split>(s, out, n, taps);
}

template <std::size_t R, bool Split>
TORVEL_AVX512 std::size_t convolve_avx512(const std::uint8_t* const* s, std::uint8_t* out, std::size_t n,
                                          const std::uint32_t* taps) {
  return convolve_steps<Avx512, R, Split>(s, out, n, taps);
}
#undef TORVEL_AVX2
#undef TORVEL_AVX512

// The widest vectors of this processor that `kernels` allows.
enum class Width { v128, v256, v512 };

Width widest(BlurKernels kernels) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vnni");
  if (kernels == BlurKernels::best && avx512) return Width::v512;
  if (kernels != BlurKernels::sse2 && avx2) return Width::v256;
  return Width::v128;
}

// A vector loop does the whole steps of its n bytes and returns how many bytes that is; the rest
// (fewer than a step) are the portable loop's.
using VectorLoop = std::size_t (*)(const std::uint8_t* const*, std::uint8_t*, std::size_t, const std::uint32_t*);

template <std::size_t R, bool Split>
VectorLoop pick(Width wide) {
  switch (wide) {
    case Width::v512: return convolve_avx512<R, Split>;
    case Width::v256: return convolve_avx2<R, Split>;
    default: return convolve_sse2<R, Split>;
  }
}

template <bool Split>
VectorLoop pick_radius(std::size_t radius, Width wide) {
  switch (radius) {
    case 1: return pick<1, Split>(wide);
    case 2: return pick<2, Split>(wide);
    case 3: return pick<3, Split>(wide);
    case 4: return pick<4, Split>(wide);
    case 5: return pick<5, Split>(wide);
    case 6: return pick<6, Split>(wide);
    default: return nullptr;
  }
}

// The vector loop for these taps in vectors of `wide`, or null when they are not of the form the
// loops rewrite.
VectorLoop vector_loop(std::span<const std::uint32_t> taps, Width wide) {
  if (taps.size() % 2 == 0) return nullptr;
  const std::size_t radius = taps.size() / 2;
  if (radius == 0 || radius > kMaxRadius) return nullptr;
  for (std::size_t k = 0; k < radius; ++k) {
    if (taps[k] != taps[taps.size() - 1 - k] || taps[k] > 32767) return nullptr;
  }
  const std::uint32_t middle = taps[radius];
  if (middle > 65534) return nullptr;
  return middle > 32767 ? pick_radius<true>(radius, wide) : pick_radius<false>(radius, wide);
}

#endif

}  // namespace

void convolve_bytes(const std::uint8_t* const* sources, std::uint8_t* out, std::size_t n,
                    std::span<const std::uint32_t> taps, BlurKernels kernels) {
  std::size_t done = 0;
#if TORVEL_CONVOLVE_X86
  if (kernels != BlurKernels::portable) {
    const VectorLoop loop = vector_loop(taps, widest(kernels));
    if (loop != nullptr) done = loop(sources, out, n, taps.data());
  }
#else
  (void)kernels;
#endif
  if (done < n) convolve_portable(sources, out, done, n, taps.data(), taps.size());
}

}  // namespace torvel
