// The triangle-filter resampler behind resize_to_fit: separable, fixed-point, for packed 8-bit RGB.
// Its support widens with the reduction (convolution mode), so every source pixel contributes, and
// a side that keeps its length is copied through unchanged.
#pragma once

#include <cstdint>

#include "indexer/imaging/image_types.h"

namespace torvel {

// Which inner loops run: the vector ones where the processor has them, or the portable ones. Both
// give the same bytes; the choice exists so that the tests can hold one against the other.
enum class ResampleKernels { best, portable };

// Resamples `src` (at least width * height * 3 bytes, both sides non-zero) to `width` x `height`
// (both non-zero). Each axis is filtered with the triangle of radius max(1, source / target) around
// the target pixel's centre, taps past an edge taking the edge pixel. Re-entrant; allocates only its
// own buffers.
Rgb8Image triangle_resample(const Rgb8Image& src, std::uint32_t width, std::uint32_t height,
                            ResampleKernels kernels = ResampleKernels::best);

}  // namespace torvel
