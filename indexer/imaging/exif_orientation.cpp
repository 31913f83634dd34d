// Our own small EXIF locator: it finds the TIFF block of a JPEG (APP1 "Exif"), a bare TIFF or
// TIFF-based raw, a PNG (eXIf chunk) or a HEIF file (the Exif item through meta/iinf/iloc) and reads
// the one tag the thumbnail road needs from IFD 0. HEIF items are found by the box reader that the
// metadata uses. Every read is checked against the buffer; any inconsistency gives "as stored" (1).
#include "indexer/imaging/exif_orientation.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "indexer/bmff/heif_items.h"
#include "indexer/files/byte_source.h"
#include "indexer/imaging/pixel_buffer.h"

namespace torvel {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::optional<std::uint32_t> be32(Bytes b, std::size_t at) {
  if (at > b.size() || b.size() - at < 4) return std::nullopt;
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::optional<std::uint16_t> be16(Bytes b, std::size_t at) {
  if (at > b.size() || b.size() - at < 2) return std::nullopt;
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
bool starts_with(Bytes b, std::size_t at, std::string_view tag) {
  return at <= b.size() && b.size() - at >= tag.size() && std::memcmp(b.data() + at, tag.data(), tag.size()) == 0;
}

// IFD 0's Orientation in a TIFF block.
std::uint16_t orientation_in_tiff(Bytes tiff) {
  if (tiff.size() < 8) return 1;
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    little = true;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    little = false;
  } else {
    return 1;
  }
  auto u16 = [&](std::size_t at) -> std::optional<std::uint16_t> {
    if (at > tiff.size() || tiff.size() - at < 2) return std::nullopt;
    return little ? static_cast<std::uint16_t>(tiff[at] | tiff[at + 1] << 8)
                  : static_cast<std::uint16_t>(tiff[at] << 8 | tiff[at + 1]);
  };
  auto u32 = [&](std::size_t at) -> std::optional<std::uint32_t> {
    if (at > tiff.size() || tiff.size() - at < 4) return std::nullopt;
    return little ? (std::uint32_t{tiff[at]} | std::uint32_t{tiff[at + 1]} << 8 |
                     std::uint32_t{tiff[at + 2]} << 16 | std::uint32_t{tiff[at + 3]} << 24)
                  : (std::uint32_t{tiff[at]} << 24 | std::uint32_t{tiff[at + 1]} << 16 |
                     std::uint32_t{tiff[at + 2]} << 8 | tiff[at + 3]);
  };
  // The magic number varies among TIFF-based raws (42, "RO" of ORF, 0x55 of RW2); only the IFD
  // offset matters here.
  auto ifd = u32(4);
  if (!ifd) return 1;
  auto count = u16(*ifd);
  if (!count) return 1;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::size_t entry = std::size_t{*ifd} + 2 + std::size_t{i} * 12;
    auto tag = u16(entry);
    if (!tag) return 1;
    if (*tag != 0x0112) continue;
    auto type = u16(entry + 2);
    auto n = u32(entry + 4);
    if (!type || !n || *n == 0) return 1;
    switch (*type) {
      case 3: {  // SHORT, inline
        auto v = u16(entry + 8);
        return v ? *v : 1;
      }
      case 4: {  // LONG, inline
        auto v = u32(entry + 8);
        return v ? static_cast<std::uint16_t>(*v & 0xFFFF) : 1;
      }
      case 1: {  // BYTE, inline
        return entry + 8 < tiff.size() ? tiff[entry + 8] : 1;
      }
      default: return 1;
    }
  }
  return 1;
}

std::uint16_t orientation_in_jpeg(Bytes b) {
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return 1;
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 1;  // image data starts: no EXIF before it
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    auto length = be16(b, at + 2);
    if (!length || *length < 2) return 1;
    const std::size_t body = at + 4;
    const std::size_t body_len = *length - 2u;
    if (body_len > b.size() - body) return 1;
    if (marker == 0xE1 && starts_with(b, body, std::string_view("Exif\0\0", 6))) {
      return orientation_in_tiff(b.subspan(body + 6, body_len - 6));
    }
    at = body + body_len;
  }
  return 1;
}

std::uint16_t orientation_in_png(Bytes b) {
  std::size_t at = 8;
  while (true) {
    auto length = be32(b, at);
    if (!length) return 1;
    if (!starts_with(b, at + 4, "eXIf") && !starts_with(b, at + 4, "IEND")) {
      if (b.size() - at < 12 || *length > b.size() - at - 12) return 1;
      at += 12 + std::size_t{*length};
      continue;
    }
    if (starts_with(b, at + 4, "IEND")) return 1;
    const std::size_t data = at + 8;
    if (data > b.size() || *length > b.size() - data) return 1;
    Bytes tiff = b.subspan(data, *length);
    // Some writers keep the "Exif\0\0" prefix of the JPEG form inside the chunk.
    if (starts_with(tiff, 0, std::string_view("Exif\0\0", 6))) tiff = tiff.subspan(6);
    return orientation_in_tiff(tiff);
  }
}

std::uint16_t orientation_in_heif(Bytes b) {
  const MemorySource src(b);
  auto block = heif_exif_tiff_block(src);
  if (!block) return 1;
  return orientation_in_tiff(
      b.subspan(static_cast<std::size_t>(block->offset), static_cast<std::size_t>(block->length)));
}

}  // namespace

std::uint16_t read_exif_orientation(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    return orientation_in_jpeg(bytes);
  }
  if (starts_with(bytes, 0, "II") || starts_with(bytes, 0, "MM")) return orientation_in_tiff(bytes);
  if (starts_with(bytes, 0, "\x89PNG\r\n\x1a\n")) return orientation_in_png(bytes);
  if (starts_with(bytes, 4, "ftyp")) return orientation_in_heif(bytes);
  return 1;
}

Rgb8Image apply_exif_orientation(Rgb8Image image, std::uint16_t orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const std::size_t w = image.width, h = image.height;
  if (image.pixels.size() < w * h * 3) return image;
  const bool swaps = orientation >= 5;
  const std::size_t out_w = swaps ? h : w;
  Rgb8Image out;
  out.width = static_cast<std::uint32_t>(out_w);
  out.height = static_cast<std::uint32_t>(swaps ? w : h);
  out.pixels = pixel_buffer(image.pixels.size());
  const std::uint8_t* src = image.pixels.data();
  std::uint8_t* dst = out.pixels.data();
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::size_t dx = x, dy = y;
      switch (orientation) {
        case 2:
          dx = w - 1 - x;
          dy = y;
          break;
        case 3:
          dx = w - 1 - x;
          dy = h - 1 - y;
          break;
        case 4:
          dx = x;
          dy = h - 1 - y;
          break;
        case 5:
          dx = y;
          dy = x;
          break;
        case 6:
          dx = h - 1 - y;
          dy = x;
          break;
        case 7:
          dx = h - 1 - y;
          dy = w - 1 - x;
          break;
        case 8:
          dx = y;
          dy = w - 1 - x;
          break;
      }
      std::memcpy(dst + (dy * out_w + dx) * 3, src + (y * w + x) * 3, 3);
    }
  }
  return out;
}

}  // namespace torvel
