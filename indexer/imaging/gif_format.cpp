// GIF: its signature, the logical screen's size, and its first frame through stb_image
// (stb_signed.cpp).
#include "indexer/imaging/stb_decoders.h"
#include "indexer/imaging/still_format.h"

namespace torvel {
namespace {

bool gif_signature(std::span<const std::uint8_t> head) {
  return has_bytes_at(head, 0, "GIF87a") || has_bytes_at(head, 0, "GIF89a");
}

// The logical screen's width and height follow the six bytes of the signature.
std::optional<PixelSize> gif_size(const ByteSource&, std::span<const std::uint8_t> head, bool&) {
  if (head.size() < 10) return std::nullopt;
  return stored_pixel_size(load_le16(head.data() + 6), load_le16(head.data() + 8));
}

}  // namespace

extern const StillFormat kGifFormat{
    .decoder = Decoder::Signature,
    .signature = gif_signature,
    .decode = detail::stb_decode_signed_image,
    .stored_size = gif_size,
};

}  // namespace torvel
