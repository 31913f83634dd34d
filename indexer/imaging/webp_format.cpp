// WebP: its signature, the size its first chunk states (lossy VP8, lossless VP8L or the extended
// VP8X), and its decode through libwebp.
#include <webp/decode.h>

#include "indexer/files/container_kind.h"
#include "indexer/imaging/still_format.h"

namespace torvel {
namespace {

bool webp_signature(std::span<const std::uint8_t> head) { return detect_container(head) == ContainerKind::WebP; }

Result<Rgb8Image, ImageError> decode_webp(std::span<const std::uint8_t> bytes) {
  int w = 0, h = 0;
  if (WebPGetInfo(bytes.data(), bytes.size(), &w, &h) == 0 || w <= 0 || h <= 0) {
    return Err(ImageError("invalid WebP data"));
  }
  // Checked before the buffer exists, so a header that states a huge picture costs no memory. The
  // product is formed in 64 bits and counts four bytes a pixel, although the output takes three.
  if (std::uint64_t(w) * std::uint64_t(h) * 4 > kDecodeAllocationLimit) {
    return Err(ImageError("image exceeds the decoder's memory limit"));
  }
  Rgb8Image image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  image.pixels.resize(std::size_t(w) * std::size_t(h) * 3);
  if (WebPDecodeRGBInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(), w * 3) == nullptr) {
    return Err(ImageError("WebP decoding failed"));
  }
  return image;
}

std::optional<PixelSize> webp_size(const ByteSource&, std::span<const std::uint8_t> h, bool& short_header) {
  // Thirty bytes reach the last byte read below, h[29]; the flag tells a short head apart from a
  // refused one.
  if (h.size() < 30) {
    short_header = true;
    return std::nullopt;
  }
  if (has_bytes_at(h, 12, "VP8 ")) {
    if (h[23] != 0x9d || h[24] != 0x01 || h[25] != 0x2a) return std::nullopt;
    // The low 14 bits are the side; the top two hold a scaling hint.
    return stored_pixel_size(load_le16(h.data() + 26) & 0x3FFF, load_le16(h.data() + 28) & 0x3FFF);
  }
  if (has_bytes_at(h, 12, "VP8L")) {
    if (h[20] != 0x2f) return std::nullopt;
    const std::uint32_t bits = load_le32(h.data() + 21);
    // Both sides are packed as side minus one, 14 bits each: 640 x 480 is stored as 639 + (479 <<
    // 14).
    return stored_pixel_size((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  if (has_bytes_at(h, 12, "VP8X")) {
    // 24-bit sides, low byte first, again stored minus one: bytes 7F 02 00 give 639, so 640
    // pixels.
    const std::uint32_t w = h[24] | h[25] << 8 | h[26] << 16;
    const std::uint32_t hh = h[27] | h[28] << 8 | h[29] << 16;
    return stored_pixel_size(std::uint64_t(w) + 1, std::uint64_t(hh) + 1);
  }
  return std::nullopt;
}

}  // namespace

extern const StillFormat kWebpFormat{
    .decoder = Decoder::Signature,
    .signature = webp_signature,
    .decode = decode_webp,
    .stored_size = webp_size,
};

}  // namespace torvel
