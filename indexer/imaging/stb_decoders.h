// The stb_image decoders of the PNG, GIF, BMP and TGA entries (png_format.cpp, ...), each
// restricted to the formats it is asked for so that stb's loose format tests (TGA has no signature)
// never decide what a file is. Internal to the imaging module.
#pragma once

#include <cstdint>
#include <span>

#include "indexer/imaging/image_types.h"
#include "library/core/result.h"

namespace torvel::detail {

// PNG, GIF (first frame) or BMP, as stb reads them, converted to 8-bit RGB. The caller has checked
// the signature. A header that states no pixels fails with "the header states a size of W x H",
// one whose pixels would not fit in `limit` bytes with the translated "image.too_large_to_decode";
// other failures carry stb's reason.
Result<Rgb8Image> stb_decode_signed(std::span<const std::uint8_t> bytes, std::uint64_t limit);

// stb_decode_signed within kDecodeAllocationLimit, its failure as an ImageError of that text.
Result<Rgb8Image, ImageError> stb_decode_signed_image(std::span<const std::uint8_t> bytes);

// The bytes as a TGA file, whatever they look like; fails as stb_decode_signed does.
Result<Rgb8Image> stb_decode_tga(std::span<const std::uint8_t> bytes, std::uint64_t limit);

}  // namespace torvel::detail
