// The HEIF meta items, read from the meta box with the box reader; every field is read through a
// cursor over one box's payload, so an item table can never send a read past its box.
#include "indexer/bmff/heif_items.h"

#include "indexer/bmff/heif_item_table.h"

namespace torvel {

std::optional<Box> heif_top_meta(BoxReader& reader) { return reader.child(0, reader.src.size(), "meta"); }

HeifMetaItems read_heif_meta_items(BoxReader& r, const Box& meta) {
  const ByteSource& src = r.src;
  HeifMetaItems out;
  const std::uint64_t begin = meta.payload + 4;  // FullBox version and flags
  if (begin > meta.end) return out;
  if (auto pitm = r.child(begin, meta.end, "pitm")) {
    if (auto c = load_box(src, *pitm)) {
      const auto version = c->be(1);
      c->skip(3);
      out.primary = static_cast<std::uint32_t>(c->be(version == 0 ? 2 : 4));
    }
  }
  if (auto iinf = r.child(begin, meta.end, "iinf")) {
    std::array<std::uint8_t, 4> vf;
    if (src.read(iinf->payload, vf)) {
      const std::uint64_t first = iinf->payload + 4 + (vf[0] == 0 ? 2 : 4);
      if (first <= iinf->end)
        r.each(first, iinf->end, [&](const Box& infe) {
          if (!infe.is("infe")) return true;
          auto c = load_box(src, infe);
          if (!c) return true;
          const auto version = c->be(1);
          c->skip(3);
          if (version < 2) return true;
          const auto id = c->be(version == 2 ? 2 : 4);
          c->skip(2);  // protection index
          const auto type = c->be(4);
          if (c->ok && type == 0x45786966 /* "Exif" */ && out.exif_item == 0)
            out.exif_item = static_cast<std::uint32_t>(id);
          return true;
        });
    }
  }
  if (out.exif_item == 0) return out;
  if (auto iloc = r.child(begin, meta.end, "iloc")) {
    auto c = load_box(src, *iloc);
    if (!c) return out;
    const auto version = c->be(1);
    c->skip(3);
    // Only a single extent stored in the file itself is read.
    read_heif_locations(*c, static_cast<unsigned>(version),
                        [&](std::uint32_t id, std::uint32_t method, std::vector<ByteExtent> extents) {
                          if (id == out.exif_item && method == 0 && extents.size() == 1 && extents[0].length > 0)
                            out.exif_extent = extents[0];
                        });
  }
  return out;
}

std::optional<ByteExtent> heif_exif_tiff_block(const ByteSource& src) {
  BoxReader r{src};
  auto meta = heif_top_meta(r);
  if (!meta) return std::nullopt;
  const HeifMetaItems items = read_heif_meta_items(r, *meta);
  if (!items.exif_extent) return std::nullopt;
  const ByteExtent e = *items.exif_extent;
  if (e.offset > src.size() || e.length > src.size() - e.offset || e.length < 4) return std::nullopt;
  // The item begins with the offset of the TIFF header after these four bytes.
  std::array<std::uint8_t, 4> skip;
  if (!src.read(e.offset, skip)) return std::nullopt;
  const std::uint64_t header = load_be32(skip.data());
  if (header > e.length - 4) return std::nullopt;
  return ByteExtent{e.offset + 4 + header, e.length - 4 - header};
}

}  // namespace torvel
