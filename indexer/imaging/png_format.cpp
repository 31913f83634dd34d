// PNG: its signature, the size its IHDR chunk states, and its decode through stb_image
// (stb_signed.cpp) behind two checks of what stb would otherwise trust.
#include "indexer/files/container_kind.h"
#include "indexer/imaging/stb_decoders.h"
#include "indexer/imaging/still_format.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

bool png_signature(std::span<const std::uint8_t> head) { return detect_container(head) == ContainerKind::Png; }

// The width and height the IHDR chunk states; nothing when the bytes end before it or do not
// begin with it.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_ihdr(std::span<const std::uint8_t> b) {
  if (b.size() < 24 || !has_bytes_at(b, 12, "IHDR")) return std::nullopt;
  return std::pair{load_be32(b.data() + 16), load_be32(b.data() + 20)};
}

// stb_image grows its buffer for the compressed data to a chunk's declared length before it reads
// the chunk, so a file of a few bytes that declares a chunk of gigabytes would ask for gigabytes. A
// chunk that runs past the end of the file makes stb_image fail anyway; this finds it first. Chunks
// after IEND are never read.
bool png_chunks_fit(std::span<const std::uint8_t> b) {
  std::size_t at = 8;
  while (b.size() - at >= 8) {
    const std::uint64_t length = load_be32(b.data() + at);
    if (has_bytes_at(b, at + 4, "IEND")) return true;
    if (length > b.size() - at - 8 || b.size() - at - 8 - length < 4) return false;
    at += 12 + static_cast<std::size_t>(length);
  }
  return true;
}

// A PNG whose header states a picture that would not fit the allocation limit even as its 8-bit
// RGB result. stb_image refuses such a header without saying so (it ends up "unknown image type"),
// so the size is told here first.
bool png_too_large(std::span<const std::uint8_t> b) {
  const auto ihdr = png_ihdr(b);
  return ihdr && std::uint64_t{ihdr->first} * ihdr->second * 3 > kDecodeAllocationLimit;
}

Result<Rgb8Image, ImageError> decode_png(std::span<const std::uint8_t> bytes) {
  if (!png_chunks_fit(bytes)) return Err(ImageError("PNG chunk runs past the end of the file"));
  if (png_too_large(bytes))
    return Err(ImageError(translate_message(current_locale(), "image.too_large_to_decode")));
  return detail::stb_decode_signed_image(bytes);
}

std::optional<PixelSize> png_size(const ByteSource&, std::span<const std::uint8_t> head, bool& short_header) {
  if (head.size() < 24) {
    short_header = true;
    return std::nullopt;
  }
  const auto ihdr = png_ihdr(head);
  if (!ihdr) return std::nullopt;
  return stored_pixel_size(ihdr->first, ihdr->second);
}

}  // namespace

extern const StillFormat kPngFormat{
    .decoder = Decoder::Signature,
    .signature = png_signature,
    .decode = decode_png,
    .stored_size = png_size,
};

}  // namespace torvel
