// The image-header reader. Each format's rule reads fixed fields, except JPEG, whose markers are
// followed segment by segment up to the first start-of-frame.
#include "indexer/metadata/image_header.h"

#include <array>
#include <cstring>

#include "indexer/files/jpeg_segments.h"
#include "indexer/metadata/bmff_matroska_metadata.h"
#include "indexer/metadata/container_parser.h"

namespace torvel {
namespace {

// Finds an image's pixel size from its header without decoding pixels. Up to 32 bytes are read
// first and the container kind chooses the rule: JPEG, TIFF and HEIF go on reading the source,
// while PNG and WebP are answered from those bytes, as are GIF, BMP and PSD, which are recognised
// here by their own signatures. Sizes computed here pass through one check that refuses a zero
// side or one beyond 32 bits. read_image_size also wraps the source in a watcher, to tell a header
// that runs past the end from one that merely gives no size.
std::optional<PixelSize> sized(std::uint64_t w, std::uint64_t h) {
  if (w == 0 || h == 0 || w > 0xFFFFFFFFu || h > 0xFFFFFFFFu) return std::nullopt;
  return PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

// The size of the first frame header (SOF0-SOF15 but DHT, JPG and DAC).
std::optional<PixelSize> jpeg_size(const ByteSource& src) {
  std::optional<PixelSize> size;
  walk_jpeg_segments(src, 0, [&](std::uint8_t m, ByteExtent payload) {
    // Returning true moves on to the next segment, false ends the walk.
    if (m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) return true;
    std::array<std::uint8_t, 5> f;  // precision, height, width
    // Height is stored before width: 08 0B B8 0F A0 is 8 bits, height 3000, width 4000. A payload
    // that is too short or unreadable still ends the walk, without a size.
    if (payload.length >= f.size() && src.read(payload.offset, f))
      size = sized(load_be16(f.data() + 3), load_be16(f.data() + 1));
    return false;
  });
  return size;
}

std::optional<PixelSize> tiff_size(const ByteSource& src) {
  std::array<std::uint8_t, 8> h;
  if (!src.read(0, h)) return std::nullopt;
  // 'M' means big-endian, anything else little-endian. One byte is enough because size_of comes
  // here only after the signature was recognised as TIFF.
  const bool be = h[0] == 'M';
  auto u16 = [&](const std::uint8_t* p) { return be ? load_be16(p) : load_le16(p); };
  auto u32 = [&](const std::uint8_t* p) { return be ? load_be32(p) : load_le32(p); };
  // Kept in 64 bits so that adding entry positions to a large 32-bit offset cannot wrap.
  const std::uint64_t ifd = u32(h.data() + 4);
  std::array<std::uint8_t, 2> nb;
  if (!src.read(ifd, nb)) return std::nullopt;
  const unsigned n = u16(nb.data());
  std::optional<std::uint64_t> w, hgt;
  std::array<std::uint8_t, 12> e;
  for (unsigned i = 0; i < n && !(w && hgt); ++i) {
    // Entries are 12 bytes each after the two-byte count. A failed read ends in no size, because
    // the loop runs only while a side is missing.
    if (!src.read(ifd + 2 + std::uint64_t(i) * 12, e)) break;
    const std::uint16_t tag = u16(e.data()), type = u16(e.data() + 2);
    if (tag != 256 && tag != 257) continue;
    std::optional<std::uint64_t> v;
    // A 16-bit value sits in the first two bytes of the four-byte field, so its type must be
    // respected: big-endian 0F A0 00 00 is 4000, but read as 32 bits it would be 262144000.
    if (type == 3) v = u16(e.data() + 8);
    else if (type == 4) v = u32(e.data() + 8);
    (tag == 256 ? w : hgt) = v;
  }
  if (!w || !hgt) return std::nullopt;
  return sized(*w, *hgt);
}

// A source that notes every read the reader asked for beyond the end of the bytes: the header it
// follows goes on where the file has stopped.
class EndWatch final : public ByteSource {
 public:
  explicit EndWatch(const ByteSource& inner) : inner_(inner) {}
  std::uint64_t size() const override { return inner_.size(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    // Compares with what is left instead of adding, which could overflow: 12 bytes at offset 90 of
    // 100 exceed the 10 that remain.
    if (offset > inner_.size() || out.size() > inner_.size() - offset) past_end_ = true;
    return inner_.read(offset, out);
  }
  std::span<const std::uint8_t> memory() const override { return inner_.memory(); }
  bool past_end() const { return past_end_; }

 private:
  // Only a reference, so the wrapped source must outlive the watcher.
  const ByteSource& inner_;
  // Mutable because read is const in ByteSource. read_image_size makes a new watcher per call, so
  // the flag is not shared between calls.
  mutable bool past_end_ = false;
};

std::optional<PixelSize> size_of(const ByteSource& src, bool& short_header) {
  std::array<std::uint8_t, 32> h{};
  // Too short for any rule below; this returns before anything is marked, so such a source does
  // not count as cut.
  if (src.size() < 12) return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(32, src.size()));
  if (!src.read(0, std::span(h).first(n))) return std::nullopt;
  // Only a source shorter than 32 bytes can lack a fixed field.
  auto need = [&](std::size_t k) {
    if (n < k) short_header = true;
    return n >= k;
  };
  switch (detect_container(std::span(h).first(n))) {
    case ContainerKind::Jpeg: return jpeg_size(src);
    case ContainerKind::Png:
      // IHDR has to be the first chunk: after the 8-byte signature and 4-byte length its name is
      // at 12, width at 16 and height at 20.
      if (!need(24) || std::memcmp(h.data() + 12, "IHDR", 4) != 0) return std::nullopt;
      return sized(load_be32(h.data() + 16), load_be32(h.data() + 20));
    case ContainerKind::Tiff: return tiff_size(src);
    case ContainerKind::Heif: return heif_primary_size(src);
    case ContainerKind::WebP: {
      if (!need(30)) return std::nullopt;
      if (std::memcmp(h.data() + 12, "VP8 ", 4) == 0) {
        // The start code of a lossy key frame; without it the next bytes are not a size. The mask
        // below drops the two scaling bits above each 14-bit side.
        if (h[23] != 0x9d || h[24] != 0x01 || h[25] != 0x2a) return std::nullopt;
        return sized(load_le16(h.data() + 26) & 0x3FFF, load_le16(h.data() + 28) & 0x3FFF);
      }
      if (std::memcmp(h.data() + 12, "VP8L", 4) == 0) {
        if (h[20] != 0x2f) return std::nullopt;
        // Lossless files pack both sides into 14-bit fields, each stored less one, hence the + 1.
        const std::uint32_t bits = load_le32(h.data() + 21);
        return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
      }
      if (std::memcmp(h.data() + 12, "VP8X", 4) == 0) {
        // Canvas sides are 24-bit little-endian, stored less one: 9F 0F 00 is 3999, so the width
        // is 4000.
        const std::uint32_t w = h[24] | h[25] << 8 | h[26] << 16;
        const std::uint32_t hh = h[27] | h[28] << 8 | h[29] << 16;
        return sized(std::uint64_t(w) + 1, std::uint64_t(hh) + 1);
      }
      return std::nullopt;
    }
    default: break;
  }
  if (std::memcmp(h.data(), "GIF87a", 6) == 0 || std::memcmp(h.data(), "GIF89a", 6) == 0)
    return sized(load_le16(h.data() + 6), load_le16(h.data() + 8));
  // need comes last on purpose: asked before the signature matched, it would mark any short
  // unknown file as a cut header.
  if (h[0] == 'B' && h[1] == 'M' && need(26)) {
    const std::uint32_t dib = load_le32(h.data() + 14);
    // The old 12-byte header holds 16-bit sides; headers from 40 bytes hold signed 32-bit ones.
    // Lengths between are refused.
    if (dib == 12) return sized(load_le16(h.data() + 18), load_le16(h.data() + 20));
    if (dib < 40) return std::nullopt;
    const auto w = static_cast<std::int32_t>(load_le32(h.data() + 18));
    const auto hh = static_cast<std::int32_t>(load_le32(h.data() + 22));
    // A negative height marks a top-down bitmap.
    const std::int64_t ah = hh < 0 ? -std::int64_t(hh) : hh;
    if (w <= 0) return std::nullopt;
    return sized(std::uint64_t(w), std::uint64_t(ah));
  }
  if (std::memcmp(h.data(), "8BPS", 4) == 0 && need(26)) {
    const std::uint16_t version = load_be16(h.data() + 4);
    if (version != 1 && version != 2) return std::nullopt;
    // Height comes first in this format, at 14, and width follows at 18.
    return sized(load_be32(h.data() + 18), load_be32(h.data() + 14));
  }
  return std::nullopt;
}

}  // namespace

ImageSizeRead read_image_size(const ByteSource& src) {
  const EndWatch watched(src);
  ImageSizeRead out;
  bool short_header = false;
  out.size = size_of(watched, short_header);
  // A read past the end matters only when no size came out; a size that was found wins.
  out.cut = !out.size && (short_header || watched.past_end());
  return out;
}

std::optional<PixelSize> image_size_from_source(const ByteSource& src) {
  bool short_header = false;
  return size_of(src, short_header);
}

std::optional<PixelSize> image_size_from_bytes(std::span<const std::uint8_t> data) {
  MemorySource src(data);
  return image_size_from_source(src);
}

}  // namespace torvel
