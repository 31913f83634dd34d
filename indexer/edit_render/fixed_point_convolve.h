// The inner loop of the exact gaussian kernel: bytes that are each a 16.16 fixed-point weighted sum
// of the bytes at the same place in a few sources. Along a row the sources are the row shifted by
// whole pixels, down the columns they are the rows above and below, so both directions of the blur
// are this one loop. It has a portable form and vector forms that multiply 16-bit values into
// 32-bit sums, picked at run time; every form gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace torvel {

// Which inner loops run: the widest vector ones the processor has (512-bit where it has the byte,
// word and dot-product instructions), the widest up to 256 bits, the 128-bit ones every x86-64
// processor has (the portable ones elsewhere), or the portable ones; vector loops only where the
// taps allow them. All give the same bytes; the choice exists so that the tests can hold each
// against the others.
enum class BlurKernels { best, avx2, sse2, portable };

// out[i] = min((32768 + the sum over m of taps[m] * sources[m][i]) >> 16, 255) for i < n, in
// unsigned 32-bit arithmetic. `sources` holds taps.size() pointers, each readable for n bytes;
// `out` (n bytes) overlaps none of them. Taps that are symmetric, 3 to 13 of them, with every tap
// but the middle one below 32768 and the middle one below 65535 (the exact kernel's from sigma
// 0.21; below it the taps are 0, 65536, 0) take the vector loops; any others the portable one.
void convolve_bytes(const std::uint8_t* const* sources, std::uint8_t* out, std::size_t n,
                    std::span<const std::uint32_t> taps, BlurKernels kernels = BlurKernels::best);

}  // namespace torvel
