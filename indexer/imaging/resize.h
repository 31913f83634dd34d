// Fitting a picture into a square with a separable triangle (bilinear) filter in convolution mode:
// the filter's support widens with the reduction, so every source pixel contributes.
#pragma once

#include <cstdint>

#include "indexer/imaging/image_types.h"
#include "library/core/result.h"

namespace torvel {

// Scales `image` so its long edge is at most `max_long_edge`; never enlarges, and returns an image
// with a zero side unchanged. The new sides are round(side * n / L) (halves away from zero), raised to
// 1. Fails when the pixel buffer is shorter than width * height * 3.
Result<Rgb8Image, ImageError> resize_to_fit(Rgb8Image image, std::uint32_t max_long_edge);

}  // namespace torvel
