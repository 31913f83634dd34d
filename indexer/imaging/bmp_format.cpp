// BMP: its signature, the size its information header states, and its decode through stb_image
// (stb_signed.cpp).
#include "indexer/imaging/stb_decoders.h"
#include "indexer/imaging/still_format.h"

namespace torvel {
namespace {

bool bmp_signature(std::span<const std::uint8_t> head) { return has_bytes_at(head, 0, "BM"); }

// The size of the information header after the 14-byte file header: the old 12-byte core header
// holds 16-bit sides, the others (40 bytes and more) signed 32-bit ones.
std::optional<PixelSize> bmp_size(const ByteSource&, std::span<const std::uint8_t> head, bool& short_header) {
  if (head.size() < 26) {
    short_header = true;
    return std::nullopt;
  }
  const std::uint32_t dib = load_le32(head.data() + 14);
  if (dib == 12) return stored_pixel_size(load_le16(head.data() + 18), load_le16(head.data() + 20));
  if (dib < 40) return std::nullopt;
  const auto w = static_cast<std::int32_t>(load_le32(head.data() + 18));
  const auto h = static_cast<std::int32_t>(load_le32(head.data() + 22));
  // A negative height marks a top-down bitmap.
  const std::int64_t ah = h < 0 ? -std::int64_t(h) : h;
  if (w <= 0) return std::nullopt;
  return stored_pixel_size(std::uint64_t(w), std::uint64_t(ah));
}

}  // namespace

extern const StillFormat kBmpFormat{
    .decoder = Decoder::Signature,
    .signature = bmp_signature,
    .decode = detail::stb_decode_signed_image,
    .stored_size = bmp_size,
};

}  // namespace torvel
