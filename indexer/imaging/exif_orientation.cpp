// Our own small EXIF locator: it finds the TIFF block of a JPEG (APP1 "Exif"), a bare TIFF or
// TIFF-based raw, a PNG (eXIf chunk) or a HEIF file (the Exif item through meta/iinf/iloc) and reads
// the one tag the thumbnail road needs from IFD 0. Every read is checked against the buffer; any
// inconsistency gives "as stored" (1).
#include "indexer/imaging/exif_orientation.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "indexer/imaging/pixel_buffer.h"

namespace torvel {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::optional<std::uint32_t> be32(Bytes b, std::size_t at) {
  if (at > b.size() || b.size() - at < 4) return std::nullopt;
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 |
         b[at + 3];
}
std::optional<std::uint16_t> be16(Bytes b, std::size_t at) {
  if (at > b.size() || b.size() - at < 2) return std::nullopt;
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
std::optional<std::uint64_t> be_n(Bytes b, std::size_t at, unsigned size) {
  if (size == 0) return 0;
  if (size != 4 && size != 8) return std::nullopt;
  if (at > b.size() || b.size() - at < size) return std::nullopt;
  std::uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i) v = v << 8 | b[at + i];
  return v;
}

bool starts_with(Bytes b, std::size_t at, std::string_view tag) {
  return at <= b.size() && b.size() - at >= tag.size() &&
         std::memcmp(b.data() + at, tag.data(), tag.size()) == 0;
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
      default:
        return 1;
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

struct Box {
  std::size_t body = 0;  // first byte after the header
  std::size_t end = 0;   // one past the last byte
  char type[4] = {};
};

// The box at `at` within [at, limit); nullopt when its header or size does not fit.
std::optional<Box> box_at(Bytes b, std::size_t at, std::size_t limit) {
  auto size32 = be32(b, at);
  if (!size32 || at + 8 > limit) return std::nullopt;
  Box box;
  std::memcpy(box.type, b.data() + at + 4, 4);
  std::uint64_t size = *size32;
  box.body = at + 8;
  if (size == 1) {
    auto large = be_n(b, at + 8, 8);
    if (!large) return std::nullopt;
    size = *large;
    box.body = at + 16;
  } else if (size == 0) {
    size = limit - at;
  }
  if (size < box.body - at || size > limit - at) return std::nullopt;
  box.end = at + static_cast<std::size_t>(size);
  return box;
}

bool is_type(const Box& box, const char* type) { return std::memcmp(box.type, type, 4) == 0; }

std::optional<Box> child(Bytes b, std::size_t from, std::size_t end, const char* type) {
  std::size_t at = from;
  while (at < end) {
    auto box = box_at(b, at, end);
    if (!box) return std::nullopt;
    if (is_type(*box, type)) return box;
    at = box->end;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> heif_exif_item(Bytes b, const Box& iinf) {
  if (iinf.body + 4 > iinf.end) return std::nullopt;
  const std::uint8_t version = b[iinf.body];
  std::size_t at = iinf.body + 4 + (version == 0 ? 2 : 4);
  while (at < iinf.end) {
    auto infe = box_at(b, at, iinf.end);
    if (!infe) return std::nullopt;
    if (is_type(*infe, "infe") && infe->body + 4 <= infe->end) {
      const std::uint8_t v = b[infe->body];
      if (v >= 2) {
        std::size_t p = infe->body + 4;
        std::optional<std::uint32_t> id;
        if (v == 2) {
          if (auto x = be16(b, p)) id = *x;
          p += 2;
        } else {
          id = be32(b, p);
          p += 4;
        }
        p += 2;  // protection index
        if (id && p + 4 <= infe->end && starts_with(b, p, "Exif")) return id;
      }
    }
    at = infe->end;
  }
  return std::nullopt;
}

// The file extent of item `item` from iloc (construction method 0, first extent).
std::optional<std::pair<std::uint64_t, std::uint64_t>> heif_item_extent(Bytes b, const Box& iloc,
                                                                        std::uint32_t item) {
  std::size_t p = iloc.body;
  if (p + 6 > iloc.end) return std::nullopt;
  const std::uint8_t version = b[p];
  p += 4;
  const unsigned offset_size = b[p] >> 4, length_size = b[p] & 15;
  const unsigned base_size = b[p + 1] >> 4;
  const unsigned index_size = (version == 1 || version == 2) ? (b[p + 1] & 15) : 0;
  p += 2;
  std::uint32_t count = 0;
  if (version < 2) {
    auto c = be16(b, p);
    if (!c) return std::nullopt;
    count = *c;
    p += 2;
  } else {
    auto c = be32(b, p);
    if (!c) return std::nullopt;
    count = *c;
    p += 4;
  }
  for (std::uint32_t i = 0; i < count && p < iloc.end; ++i) {
    std::uint32_t id = 0;
    if (version < 2) {
      auto x = be16(b, p);
      if (!x) return std::nullopt;
      id = *x;
      p += 2;
    } else {
      auto x = be32(b, p);
      if (!x) return std::nullopt;
      id = *x;
      p += 4;
    }
    std::uint16_t method = 0;
    if (version == 1 || version == 2) {
      auto m = be16(b, p);
      if (!m) return std::nullopt;
      method = *m & 15;
      p += 2;
    }
    p += 2;  // data reference index
    auto base = be_n(b, p, base_size);
    if (!base) return std::nullopt;
    p += base_size;
    auto extents = be16(b, p);
    if (!extents) return std::nullopt;
    p += 2;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> first;
    for (std::uint16_t e = 0; e < *extents; ++e) {
      p += index_size;
      auto off = be_n(b, p, offset_size);
      if (!off) return std::nullopt;
      p += offset_size;
      auto len = be_n(b, p, length_size);
      if (!len) return std::nullopt;
      p += length_size;
      if (e == 0) first = std::make_pair(*base + *off, *len);
    }
    if (id == item) {
      if (method != 0 || !first) return std::nullopt;
      return first;
    }
  }
  return std::nullopt;
}

std::uint16_t orientation_in_heif(Bytes b) {
  auto meta = child(b, 0, b.size(), "meta");
  if (!meta || meta->body + 4 > meta->end) return 1;
  const std::size_t children = meta->body + 4;  // full box: version and flags
  auto iinf = child(b, children, meta->end, "iinf");
  auto iloc = child(b, children, meta->end, "iloc");
  if (!iinf || !iloc) return 1;
  auto item = heif_exif_item(b, *iinf);
  if (!item) return 1;
  auto extent = heif_item_extent(b, *iloc, *item);
  if (!extent) return 1;
  const auto [offset, length] = *extent;
  if (offset > b.size() || length > b.size() - offset || length < 4) return 1;
  Bytes data = b.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  auto header_offset = be32(data, 0);
  if (!header_offset || *header_offset > data.size() - 4) return 1;
  return orientation_in_tiff(data.subspan(4 + std::size_t{*header_offset}));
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
        case 2: dx = w - 1 - x; dy = y; break;
        case 3: dx = w - 1 - x; dy = h - 1 - y; break;
        case 4: dx = x; dy = h - 1 - y; break;
        case 5: dx = y; dy = x; break;
        case 6: dx = h - 1 - y; dy = x; break;
        case 7: dx = h - 1 - y; dy = w - 1 - x; break;
        case 8: dx = y; dy = w - 1 - x; break;
      }
      std::memcpy(dst + (dy * out_w + dx) * 3, src + (y * w + x) * 3, 3);
    }
  }
  return out;
}

}  // namespace torvel
