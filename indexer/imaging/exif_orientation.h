// The EXIF orientation of a picture: read from the file's bytes by the EXIF block reader, and
// pixels turned by it.
#pragma once

#include <cstdint>
#include <span>

#include "indexer/imaging/image_types.h"

namespace torvel {

// exif_orientation (indexer/exif/exif_reader.h) of the EXIF block of the bytes (JPEG, TIFF and
// TIFF-based raws, PNG, WebP, HEIF, CR3): the same value the catalogue's size was read with. 1 when
// there is no EXIF block or it cannot be read. Never reads outside `bytes`.
std::uint16_t read_exif_orientation(std::span<const std::uint8_t> bytes);

// Turns `image` by the EXIF `orientation`: 2 mirror left-right, 3 rotate 180, 4 mirror top-bottom,
// 5 transpose, 6 rotate 90 clockwise, 7 transverse, 8 rotate 90 counter-clockwise (5 to 8 swap width
// and height). Any other value returns the image unchanged (the same buffer). Never fails.
Rgb8Image apply_exif_orientation(Rgb8Image image, std::uint16_t orientation);

}  // namespace torvel
