// The two thumbnail services the scan's quick thumbnails use: a DCT-scaled JPEG decode and the
// finishing step (fit within 256 pixels, EXIF orientation, mean colour, JPEG of quality 80). They
// work on the small JPEG a camera stores in the EXIF, never on the full image.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "library/core/result.h"

namespace torvel {

// One finished thumbnail, carried unchanged to the media-row writer.
struct ThumbnailImage {
  std::vector<std::uint8_t> jpeg;
  std::uint32_t mean_rgb = 0;  // 0xRRGGBB
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ThumbnailImage&, const ThumbnailImage&) = default;
};

// A decoded 8-bit RGB image, rows packed (stride = width * 3).
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Decodes `jpeg` with libjpeg-turbo at the smallest DCT scaling factor whose scaled long edge is
// still at least `target` (the full size when even 1/1 is smaller). Fails with the decoder's text
// for data that is not a decodable JPEG.
Result<RgbImage> decode_jpeg_scaled(std::span<const std::uint8_t> jpeg, std::uint32_t target);

// Scales `image` to fit within 256 x 256 (never up), applies the EXIF `orientation` (2-8 rotate or
// mirror as EXIF defines; any other value leaves the image as it is), computes the mean colour of
// all pixels and encodes JPEG of quality 80.
Result<ThumbnailImage> finish_thumbnail(const RgbImage& image, std::uint16_t orientation);

}  // namespace torvel
