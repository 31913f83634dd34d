// The image-header reader. TIFF's first directory and HEIF's boxes are read here; every other
// format's rule is its still-format entry's (still_format.h), found by its signature.
#include "indexer/metadata/image_header.h"

#include <algorithm>
#include <array>

#include "indexer/imaging/still_format.h"
#include "indexer/metadata/bmff_matroska_metadata.h"
#include "indexer/metadata/container_parser.h"

namespace torvel {
namespace {

std::optional<PixelSize> tiff_size(const ByteSource& src) {
  std::array<std::uint8_t, 8> h;
  if (!src.read(0, h)) return std::nullopt;
  const bool be = h[0] == 'M';
  auto u16 = [&](const std::uint8_t* p) { return be ? load_be16(p) : load_le16(p); };
  auto u32 = [&](const std::uint8_t* p) { return be ? load_be32(p) : load_le32(p); };
  const std::uint64_t ifd = u32(h.data() + 4);
  std::array<std::uint8_t, 2> nb;
  if (!src.read(ifd, nb)) return std::nullopt;
  const unsigned n = u16(nb.data());
  std::optional<std::uint64_t> w, hgt;
  std::array<std::uint8_t, 12> e;
  for (unsigned i = 0; i < n && !(w && hgt); ++i) {
    if (!src.read(ifd + 2 + std::uint64_t(i) * 12, e)) break;
    const std::uint16_t tag = u16(e.data()), type = u16(e.data() + 2);
    if (tag != 256 && tag != 257) continue;
    std::optional<std::uint64_t> v;
    if (type == 3) v = u16(e.data() + 8);
    else if (type == 4) v = u32(e.data() + 8);
    (tag == 256 ? w : hgt) = v;
  }
  if (!w || !hgt) return std::nullopt;
  return stored_pixel_size(*w, *hgt);
}

// A source that notes every read the reader asked for beyond the end of the bytes: the header it
// follows goes on where the file has stopped.
class EndWatch final : public ByteSource {
 public:
  explicit EndWatch(const ByteSource& inner) : inner_(inner) {}
  std::uint64_t size() const override { return inner_.size(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (offset > inner_.size() || out.size() > inner_.size() - offset) past_end_ = true;
    return inner_.read(offset, out);
  }
  std::span<const std::uint8_t> memory() const override { return inner_.memory(); }
  bool past_end() const { return past_end_; }

 private:
  const ByteSource& inner_;
  mutable bool past_end_ = false;
};

std::optional<PixelSize> size_of(const ByteSource& src, bool& short_header) {
  std::array<std::uint8_t, 32> h{};
  if (src.size() < 12) return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(32, src.size()));
  if (!src.read(0, std::span(h).first(n))) return std::nullopt;
  // Only a source shorter than 32 bytes can lack a fixed field: the rules of the formats' entries
  // tell so through `short_header`.
  const std::span<const std::uint8_t> head = std::span(h).first(n);
  switch (detect_container(head)) {
    case ContainerKind::Tiff: return tiff_size(src);
    case ContainerKind::Heif: return heif_primary_size(src);
    default: break;
  }
  if (const StillFormat* format = still_format_for_header(head))
    return format->stored_size(src, head, short_header);
  return std::nullopt;
}

}  // namespace

ImageSizeRead read_image_size(const ByteSource& src) {
  const EndWatch watched(src);
  ImageSizeRead out;
  bool short_header = false;
  out.size = size_of(watched, short_header);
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
