// The fit of resize_to_fit: the size rule of the thumbnail road on top of the triangle-filter
// resampler (triangle_resample.h).
#include "indexer/imaging/resize.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "indexer/imaging/triangle_resample.h"

namespace torvel {
namespace {

std::uint32_t scaled_side(std::uint32_t side, double scale) {
  const double value = std::round(static_cast<double>(side) * scale);  // halves away from zero
  double clamped = std::clamp(value, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  auto result = static_cast<std::uint32_t>(clamped);
  return result <= 1 ? 1 : result;
}

}  // namespace

Result<Rgb8Image, ImageError> resize_to_fit(Rgb8Image image, std::uint32_t max_long_edge) {
  if (image.width == 0 || image.height == 0) return image;
  const std::uint32_t long_edge = std::max(image.width, image.height);
  const double scale = static_cast<double>(max_long_edge) / static_cast<double>(long_edge);
  if (scale >= 1.0) return image;
  const std::uint32_t w = scaled_side(image.width, scale);
  const std::uint32_t h = scaled_side(image.height, scale);
  const std::uint64_t need = std::uint64_t{image.width} * image.height * 3;
  if (image.pixels.size() < need) {
    return Err(ImageError("source buffer is smaller than width * height * 3"));
  }
  return triangle_resample(image, w, h);
}

}  // namespace torvel
