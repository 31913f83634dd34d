// stb_image limited to the formats that carry a signature (PNG, GIF, BMP); see stb_decoders.h.
#include "indexer/imaging/stb_decoders.h"

#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#include "indexer/imaging/stb_decode_common.inc"

namespace torvel::detail {

Result<Rgb8Image> stb_decode_signed(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
  return stb_decode_common(bytes, limit);
}

Result<Rgb8Image, ImageError> stb_decode_signed_image(std::span<const std::uint8_t> bytes) {
  auto image = stb_decode_signed(bytes, kDecodeAllocationLimit);
  if (!image) return Err(ImageError(image.error()));
  return std::move(*image);
}

}  // namespace torvel::detail
