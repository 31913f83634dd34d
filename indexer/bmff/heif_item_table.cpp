// The HEIF item table and grid descriptions, read with the box reader.
#include "indexer/bmff/heif_item_table.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace torvel {

namespace {

// Takes the bytes from the top down, the order in which be(4) packed them: 0x67726964 gives
// "grid".
FourCc fourcc_of(std::uint64_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

bool is_type(const FourCc& t, const char* type) { return std::memcmp(t.data(), type, 4) == 0; }

// Finds the item or appends a blank one, so iinf, iloc and ipma can each add to the same id, and
// an id that only iloc or ipma names still gets an entry, with a zero type. The reference holds
// only until the next append, which may move the vector's storage.
HeifItem& item_of(HeifItemTable& table, std::uint32_t id) {
  for (HeifItem& item : table.items)
    if (item.id == id) return item;
  HeifItem& item = table.items.emplace_back();
  item.id = id;
  return item;
}

void read_infe(BoxReader& r, const Box& iinf, HeifItemTable& out) {
  std::array<std::uint8_t, 4> vf;
  if (!r.src.read(iinf.payload, vf)) return;
  // The entry count after the version word is 2 bytes in version 0 and 4 otherwise. It is stepped
  // over, not used: the walk ends with the box.
  const std::uint64_t first = iinf.payload + 4 + (vf[0] == 0 ? 2 : 4);
  if (first > iinf.end) return;
  r.each(first, iinf.end, [&](const Box& infe) {
    if (!infe.is("infe")) return true;
    auto c = load_box(r.src, infe);
    if (!c) return true;
    const auto version = c->be(1);
    const auto flags = c->be(3);
    if (version < 2) return true;  // no item type: not an image item
    const auto id = static_cast<std::uint32_t>(c->be(version == 2 ? 2 : 4));
    c->skip(2);  // protection index
    const auto type = c->be(4);
    // One check covers all the reads above, because a failed read leaves ok false. It comes before
    // item_of so that a cut entry adds no item.
    if (!c->ok) return true;
    HeifItem& item = item_of(out, id);
    item.type = fourcc_of(type);
    item.hidden = (flags & 1) != 0;
    return true;
  });
}

void read_iref(BoxReader& r, const Box& iref, HeifItemTable& out) {
  std::array<std::uint8_t, 4> vf;
  if (!r.src.read(iref.payload, vf)) return;
  const unsigned id_size = vf[0] == 0 ? 2 : 4;
  // Each child box is one reference: its box type is the kind of reference, such as dimg, and its
  // payload is the source id, a count and the target ids.
  r.each(iref.payload + 4, iref.end, [&](const Box& ref) {
    auto c = load_box(r.src, ref);
    if (!c) return true;
    HeifReference reference{ref.type, static_cast<std::uint32_t>(c->be(id_size)), {}};
    const auto count = c->be(2);
    for (std::uint64_t i = 0; i < count && c->ok; ++i) {
      const auto to = static_cast<std::uint32_t>(c->be(id_size));
      if (c->ok) reference.to.push_back(to);
    }
    // A reference cut short is dropped whole, so no caller sees a partial target list.
    if (c->ok) out.references.push_back(std::move(reference));
    return true;
  });
}

void read_iprp(BoxReader& r, const Box& iprp, HeifItemTable& out) {
  if (auto ipco = r.child(iprp.payload, iprp.end, "ipco")) {
    r.each(ipco->payload, ipco->end, [&](const Box& b) {
      // Every box is kept, whatever its type, because ipma names properties by position; leaving
      // one out would shift all later indices.
      out.properties.push_back(b);
      return true;
    });
  }
  auto ipma_box = r.child(iprp.payload, iprp.end, "ipma");
  if (!ipma_box) return;
  auto c = load_box(r.src, *ipma_box);
  if (!c) return;
  const auto version = c->be(1);
  const auto flags = c->be(3);
  const auto entries = c->be(4);
  const bool wide = (flags & 1) != 0;
  for (std::uint64_t e = 0; e < entries && c->ok; ++e) {
    const auto id = static_cast<std::uint32_t>(c->be(version < 1 ? 2 : 4));
    const auto count = c->be(1);
    std::vector<HeifPropertyLink> links;
    for (std::uint64_t i = 0; i < count && c->ok; ++i) {
      const auto v = c->be(wide ? 2 : 1);
      // The top bit is the essential flag and the rest the index. In the narrow form 0x83 gives
      // index 3, essential; in the wide form 0x8003 gives the same.
      links.push_back({static_cast<std::uint32_t>(v & (wide ? 0x7FFF : 0x7F)), (v >> (wide ? 15 : 7)) != 0});
    }
    // A cut entry is dropped here, before it can add an item; the entries before it stay.
    if (!c->ok) break;
    HeifItem& item = item_of(out, id);
    // Links are appended, so a second entry for the same id adds to the first instead of replacing
    // it.
    item.properties.insert(item.properties.end(), links.begin(), links.end());
  }
}

}  // namespace

void read_heif_locations(
    BoxCursor& c, unsigned version,
    const std::function<void(std::uint32_t id, std::uint32_t method, std::vector<ByteExtent> extents)>& fn) {
  const auto sizes = c.be(1);
  const auto sizes2 = c.be(1);
  // Each byte packs two field widths: 0x44 means 4-byte offsets and 4-byte lengths. A width of 0
  // means the field is absent and reads as 0.
  const unsigned offset_size = unsigned(sizes >> 4), length_size = unsigned(sizes & 15);
  // Version 0 has no extent index, so its low four bits are ignored.
  const unsigned base_size = unsigned(sizes2 >> 4), index_size = version >= 1 ? unsigned(sizes2 & 15) : 0;
  const auto count = c.be(version < 2 ? 2 : 4);
  for (std::uint64_t i = 0; i < count && c.ok; ++i) {
    const auto id = static_cast<std::uint32_t>(c.be(version < 2 ? 2 : 4));
    std::uint32_t method = 0;
    // The method is the low 4 bits of a 16-bit field that version 0 lacks; there it stays 0, the
    // file itself.
    if (version >= 1) method = static_cast<std::uint32_t>(c.be(2) & 15);
    c.skip(2);  // data reference index
    const auto base = c.be(base_size);
    const auto extent_count = c.be(2);
    std::vector<ByteExtent> extents;
    bool wrapped = false;
    for (std::uint64_t e = 0; e < extent_count && c.ok; ++e) {
      // Read only to move the cursor past the extent index.
      c.be(index_size);
      const auto off = c.be(offset_size);
      const auto len = c.be(length_size);
      // With a base of 2^64 - 16, an offset of 16 would wrap to 0 and point at the file's start.
      // One such extent drops the whole item, but the loop still reads the rest so that the cursor
      // reaches the next item.
      wrapped = wrapped || off > UINT64_MAX - base;
      extents.push_back(ByteExtent{base + off, len});
    }
    if (c.ok && !wrapped) fn(id, method, std::move(extents));
  }
}

// The pointer leads into items, so it is good only while the table lives and items is not changed.
const HeifItem* HeifItemTable::item(std::uint32_t id) const {
  for (const HeifItem& i : items)
    if (i.id == id) return &i;
  return nullptr;
}

std::vector<std::uint32_t> HeifItemTable::references_from(std::uint32_t from, const char* type) const {
  for (const HeifReference& r : references)
    if (r.from == from && is_type(r.type, type)) return r.to;
  return {};
}

// A source with several matching references is listed once for each of them.
std::vector<std::uint32_t> HeifItemTable::references_to(std::uint32_t to, const char* type) const {
  std::vector<std::uint32_t> out;
  for (const HeifReference& r : references)
    if (is_type(r.type, type) && std::find(r.to.begin(), r.to.end(), to) != r.to.end()) out.push_back(r.from);
  return out;
}

std::optional<Box> HeifItemTable::property(const HeifItem& item, const char* type) const {
  for (const HeifPropertyLink& link : item.properties)
    if (link.index >= 1 && link.index <= properties.size() && properties[link.index - 1].is(type))
      return properties[link.index - 1];
  return std::nullopt;
}

// One reader serves all the lookups, and each lookup walks meta's children from the start, so the
// headers passed again count against the box cap each time. The item parts may come in any order
// in the file: they are looked up by type and joined by id.
std::optional<HeifItemTable> read_heif_item_table(const ByteSource& src) {
  BoxReader r{src};
  auto meta = r.child(0, src.size(), "meta");
  if (!meta || meta->payload + 4 > meta->end) return std::nullopt;
  const std::uint64_t begin = meta->payload + 4;  // FullBox version and flags
  auto hdlr = r.child(begin, meta->end, "hdlr");
  std::array<std::uint8_t, 12> handler;
  // The handler type follows the 4-byte version word and another 4-byte field, hence offset 8.
  if (!hdlr || !src.read(hdlr->payload, handler) || std::memcmp(handler.data() + 8, "pict", 4) != 0)
    return std::nullopt;
  HeifItemTable out;
  if (auto pitm = r.child(begin, meta->end, "pitm")) {
    if (auto c = load_box(src, *pitm)) {
      const auto version = c->be(1);
      c->skip(3);
      out.primary = static_cast<std::uint32_t>(c->be(version == 0 ? 2 : 4));
    }
  }
  if (auto iinf = r.child(begin, meta->end, "iinf")) read_infe(r, *iinf, out);
  if (auto iloc = r.child(begin, meta->end, "iloc")) {
    if (auto c = load_box(src, *iloc)) {
      const auto version = c->be(1);
      c->skip(3);
      read_heif_locations(*c, static_cast<unsigned>(version),
                          [&](std::uint32_t id, std::uint32_t method, std::vector<ByteExtent> extents) {
                            // A later iloc entry for the same id replaces the earlier location,
                            // unlike ipma links, which add up.
                            HeifItem& item = item_of(out, id);
                            item.located = true;
                            item.method = method;
                            item.extents = std::move(extents);
                          });
    }
  }
  if (auto iref = r.child(begin, meta->end, "iref")) read_iref(r, *iref, out);
  if (auto iprp = r.child(begin, meta->end, "iprp")) read_iprp(r, *iprp, out);
  out.idat = r.child(begin, meta->end, "idat");
  return out;
}

Result<std::vector<std::uint8_t>> heif_item_bytes(const ByteSource& src, const HeifItemTable& table,
                                                  const HeifItem& item, std::uint64_t cap) {
  if (!item.located || item.extents.empty()) return Err("HEIF item " + std::to_string(item.id) + " has no data");
  // Extent offsets count from begin: the file's start for method 0, idat's payload for method 1.
  std::uint64_t begin = 0, end = src.size();
  if (item.method == 1) {
    if (!table.idat) return Err("HEIF item " + std::to_string(item.id) + " lies in a missing idat box");
    begin = table.idat->payload;
    end = table.idat->end;
  } else if (item.method != 0) {
    return Err("HEIF item " + std::to_string(item.id) + " is stored in an unsupported way");
  }
  std::uint64_t total = 0;
  for (const ByteExtent& e : item.extents) {
    // Subtracting from the window avoids a sum that could wrap. In a window of 100 bytes, offset
    // 90 with length 20 fails because only 10 bytes remain.
    if (e.offset > end - begin || e.length > end - begin - e.offset)
      return Err("HEIF item " + std::to_string(item.id) + " lies outside the file");
    total += e.length;
    // Extents may overlap or repeat, so the total can pass the size of the file. The cap is
    // checked before the buffer is allocated.
    if (total > cap) return Err("HEIF item " + std::to_string(item.id) + " is too large");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(total));
  std::size_t at = 0;
  for (const ByteExtent& e : item.extents) {
    if (!src.read(begin + e.offset, std::span(bytes).subspan(at, static_cast<std::size_t>(e.length))))
      return Err("HEIF item " + std::to_string(item.id) + " could not be read");
    at += static_cast<std::size_t>(e.length);
  }
  return bytes;
}

Result<HeifGrid> read_heif_grid(const ByteSource& src, const HeifItemTable& table, std::uint32_t id) {
  const HeifItem* item = table.item(id);
  if (item == nullptr || !is_type(item->type, "grid"))
    return Err("HEIF item " + std::to_string(id) + " is no grid");
  // The description takes 8 bytes with 16-bit sizes and 12 with 32-bit ones, so 64 is ample.
  auto bytes = heif_item_bytes(src, table, *item, 64);
  if (!bytes) return Err(bytes.error());
  BoxCursor c{std::move(*bytes)};
  const auto version = c.be(1);
  const auto flags = c.be(1);
  HeifGrid grid;
  // Rows and columns are stored less one: a byte of 0 means 1 and 255 means 256. A failed read
  // also gives 1 here, which the ok check below catches.
  grid.rows = static_cast<std::uint32_t>(c.be(1) + 1);
  grid.columns = static_cast<std::uint32_t>(c.be(1) + 1);
  const unsigned field = (flags & 1) != 0 ? 4 : 2;
  grid.width = static_cast<std::uint32_t>(c.be(field));
  grid.height = static_cast<std::uint32_t>(c.be(field));
  if (!c.ok || version != 0) return Err("HEIF grid description cannot be read");
  if (grid.width == 0 || grid.height == 0) return Err("HEIF grid has no size");
  grid.tiles = table.references_from(id, "dimg");
  const std::uint64_t needed = std::uint64_t{grid.rows} * grid.columns;
  // At least one tile is needed, so a grid without a dimg reference, whose list is empty, fails
  // here too.
  if (grid.tiles.size() != needed) {
    return Err("HEIF grid of " + std::to_string(grid.rows) + " x " + std::to_string(grid.columns) + " tiles has " +
               std::to_string(grid.tiles.size()) + " tile images");
  }
  return grid;
}

}  // namespace torvel
