// TGA: stb_image limited to TGA (see stb_decoders.h) and the size its header states. TGA has no
// signature, so only a file's name sends it here.
#include "indexer/imaging/stb_decoders.h"
#include "indexer/imaging/still_format.h"

#define STBI_ONLY_TGA
#include "indexer/imaging/stb_decode_common.inc"

namespace torvel {

namespace detail {

Result<Rgb8Image> stb_decode_tga(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
  return stb_decode_common(bytes, limit);
}

}  // namespace detail

namespace {

Result<Rgb8Image, ImageError> decode_tga(std::span<const std::uint8_t> bytes) {
  auto image = detail::stb_decode_tga(bytes, kDecodeAllocationLimit);
  if (!image) return Err(ImageError(image.error()));
  return std::move(*image);
}

// The width and height the TGA header states, after the 12 bytes before them.
std::optional<PixelSize> tga_size(const ByteSource&, std::span<const std::uint8_t> head, bool&) {
  if (head.size() < 18) return std::nullopt;
  return stored_pixel_size(load_le16(head.data() + 12), load_le16(head.data() + 14));
}

}  // namespace

extern const StillFormat kTgaFormat{
    .decoder = Decoder::Tga,
    .by_name = true,
    .decode = decode_tga,
    .stored_size = tga_size,
};

}  // namespace torvel
