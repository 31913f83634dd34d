// The stb_image decoders behind decode_image_bytes, each restricted to the formats it is asked for
// so that stb's loose format tests (TGA has no signature) never decide what a file is. Internal to
// the imaging module.
#pragma once

#include <cstdint>
#include <span>

#include "indexer/imaging/image_types.h"
#include "library/core/result.h"

namespace torvel::detail {

// PNG, GIF (first frame) or BMP, as stb reads them, converted to 8-bit RGB. The caller has checked
// the signature. The declared size must stay within `limit` bytes.
Result<Rgb8Image> stb_decode_signed(std::span<const std::uint8_t> bytes, std::uint64_t limit);

// The bytes as a TGA file, whatever they look like.
Result<Rgb8Image> stb_decode_tga(std::span<const std::uint8_t> bytes, std::uint64_t limit);

}  // namespace torvel::detail
