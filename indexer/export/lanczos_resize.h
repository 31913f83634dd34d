// The convolution resizer of print renditions: a separable reduction whose kernel widens with the
// reduction factor, so every source pixel contributes, with the Lanczos-3 filter or the wider
// Lanczos-8 filter. Rows are spread over the oneTBB pool of the caller's arena.
#pragma once

#include <cstdint>
#include <string>

#include "indexer/imaging/image_types.h"
#include "library/core/result.h"

namespace torvel {

// A resampling filter: its kernel at a distance in source pixels (scale 1) and its support, the
// half-width beyond which the kernel is 0.
struct ResizeFilter {
  std::string name;
  double (*kernel)(double x) = nullptr;
  double support = 0;
};

// sinc(x) * sinc(x / 3) for |x| below 3, else 0 (also for NaN). Pure.
double lanczos3_kernel(double x);
// sinc(x) * sinc(x / 8) for |x| below 8, else 0 (also for NaN). Pure.
double lanczos8_kernel(double x);

ResizeFilter lanczos3_filter();
ResizeFilter lanczos8_filter();

// Resamples `src` to width x height. Each output pixel is the normalised weighted sum of the source
// pixels within support * f of its centre along one axis, then the other, the kernel evaluated at
// distance / f, where f is the reduction factor of that axis (1 when enlarging). Fails, with its
// own text, when the source buffer is shorter than its sides say or a side (source or
// destination) is 0.
Result<Rgb8Image> resize_convolution(const Rgb8Image& src, std::uint32_t width, std::uint32_t height,
                                     const ResizeFilter& filter);

}  // namespace torvel
