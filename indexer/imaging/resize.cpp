// The fit of resize_to_fit: the size rule of the thumbnail road, and the triangle-filter resampler of
// stb_image_resize (libstb-dev), whose filter support widens with the reduction (convolution mode).
#include "indexer/imaging/resize.h"

#include <algorithm>
#include <cmath>
#include <limits>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image_resize.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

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
  Rgb8Image out;
  out.width = w;
  out.height = h;
  out.pixels.assign(std::size_t{w} * h * 3, 0);
  const int ok = stbir_resize_uint8_generic(
      image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
      static_cast<int>(image.width * 3), out.pixels.data(), static_cast<int>(w), static_cast<int>(h),
      static_cast<int>(w * 3), 3, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
      STBIR_COLORSPACE_LINEAR, nullptr);
  if (ok == 0) return Err(ImageError("resampling failed"));
  return out;
}

}  // namespace torvel
