// The two composite steps that turn decoded pixels into a stored thumbnail. The scan uses them for
// the quick thumbnails of embedded EXIF previews, the thumbnail builder for every photo and frame, the
// face runtime for its crops.
#pragma once

#include <cstdint>
#include <span>

#include "indexer/imaging/image_types.h"
#include "library/core/result.h"

namespace torvel {

// Fits `image` to 256 (resize_to_fit), then turns it by `orientation` (after the fit, so the long
// edge is bounded by 256 either way), computes the mean colour of the final pixels (floor of the
// 64-bit channel sums over the pixel count; 0 for an empty buffer) and encodes JPEG of quality 80.
Result<ThumbnailImage, ImageError> finish_thumbnail(Rgb8Image image, std::uint16_t orientation);

// The mean colour 0xRRGGBB of packed RGB pixels, as finish_thumbnail computes it. Pure.
std::uint32_t mean_color(std::span<const std::uint8_t> rgb_pixels);

// A thumbnail of encoded image bytes: JPEG (by signature) decoded at the DCT scale reaching 256;
// anything else by its signature, a failure being "decode" with the decoder's text as cause; then
// finish_thumbnail with `orientation`.
Result<ThumbnailImage, ImageError> thumbnail_from_encoded(std::span<const std::uint8_t> bytes,
                                                          std::uint16_t orientation);

}  // namespace torvel
