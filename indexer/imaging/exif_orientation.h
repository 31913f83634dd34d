// The EXIF orientation of a picture: finding it in the file's bytes (JPEG APP1, bare TIFF and
// TIFF-based raws, PNG eXIf, HEIF Exif items) and turning pixels by it.
#pragma once

#include <cstdint>
#include <span>

#include "indexer/imaging/image_types.h"

namespace torvel {

// The Orientation (tag 0x0112) of IFD 0: a SHORT as it is, a LONG's low 16 bits, a BYTE's value. 1
// when there is no EXIF block, no such tag, another value type or an empty value, or anything fails to
// parse. A stored 0 comes back as 0. Never reads outside `bytes`.
std::uint16_t read_exif_orientation(std::span<const std::uint8_t> bytes);

// Turns `image` by the EXIF `orientation`: 2 mirror left-right, 3 rotate 180, 4 mirror top-bottom,
// 5 transpose, 6 rotate 90 clockwise, 7 transverse, 8 rotate 90 counter-clockwise (5 to 8 swap width
// and height). Any other value returns the image unchanged (the same buffer). Never fails.
Rgb8Image apply_exif_orientation(Rgb8Image image, std::uint16_t orientation);

}  // namespace torvel
