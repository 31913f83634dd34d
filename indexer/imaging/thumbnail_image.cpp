// finish_thumbnail and thumbnail_from_encoded: fit, orient, mean colour, encode. The fit comes
// before the orientation so that the long edge is bounded by 256 whichever way the picture turns,
// and the mean colour is taken over the final thumbnail, not the decoded picture.
#include "indexer/imaging/thumbnail_image.h"

#include "indexer/imaging/exif_orientation.h"
#include "indexer/imaging/image_decode.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/imaging/resize.h"

namespace torvel {

std::uint32_t mean_color(std::span<const std::uint8_t> rgb_pixels) {
  std::uint64_t n = rgb_pixels.size() / 3;
  if (n == 0) n = 1;
  std::uint64_t r = 0, g = 0, b = 0;
  for (std::size_t i = 0; i + 2 < rgb_pixels.size(); i += 3) {
    r += rgb_pixels[i];
    g += rgb_pixels[i + 1];
    b += rgb_pixels[i + 2];
  }
  return static_cast<std::uint32_t>((r / n) << 16 | (g / n) << 8 | (b / n));
}

Result<ThumbnailImage, ImageError> finish_thumbnail(Rgb8Image image, std::uint16_t orientation) {
  auto fitted = resize_to_fit(std::move(image), kThumbnailLongEdge);
  if (!fitted) return Err(fitted.error());
  Rgb8Image oriented = apply_exif_orientation(std::move(*fitted), orientation);
  ThumbnailImage thumb;
  thumb.color = mean_color(oriented.pixels);
  auto jpeg = encode_jpeg(oriented, kThumbnailJpegQuality);
  if (!jpeg) return Err(jpeg.error());
  thumb.jpeg = std::move(*jpeg);
  thumb.width = oriented.width;
  thumb.height = oriented.height;
  return thumb;
}

Result<ThumbnailImage, ImageError> thumbnail_from_encoded(std::span<const std::uint8_t> bytes,
                                                          std::uint16_t orientation) {
  Result<Rgb8Image, ImageError> image =
      has_jpeg_signature(bytes) ? decode_jpeg_scaled(bytes, kThumbnailLongEdge) : decode_by_signature(bytes);
  if (!image) {
    if (has_jpeg_signature(bytes)) return Err(image.error());
    return Err(ImageError("decode", image.error().describe()));
  }
  return finish_thumbnail(std::move(*image), orientation);
}

}  // namespace torvel
