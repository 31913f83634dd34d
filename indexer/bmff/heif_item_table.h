// The item table of a HEIF file as an image decoder needs it: every item of the meta box with its
// type, hidden flag, where its bytes lie (iloc) and its properties (ipma into ipco), the item
// references (iref) and the item data box (idat); and the description of a grid item (the rows,
// columns and output size that its `dimg` tiles are laid out in). Every field is read through a
// cursor over one box's payload, so a damaged table can never send a read past its box.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "indexer/bmff/box_reader.h"
#include "indexer/files/byte_source.h"
#include "library/core/result.h"

namespace torvel {

using FourCc = std::array<char, 4>;

// One property of an item: the 1-based place of its box in ipco and whether a reader must
// understand it to show the item.
struct HeifPropertyLink {
  std::uint32_t index = 0;
  bool essential = false;
};

struct HeifItem {
  std::uint32_t id = 0;
  FourCc type{};
  bool hidden = false;
  // Where the bytes lie (iloc): construction method 0 is the file itself (offsets counted from
  // its start), 1 the payload of idat. Unlocated items have no iloc entry.
  bool located = false;
  std::uint32_t method = 0;
  std::vector<ByteExtent> extents;
  std::vector<HeifPropertyLink> properties;  // in ipma's order
};

struct HeifReference {
  FourCc type{};
  std::uint32_t from = 0;
  std::vector<std::uint32_t> to;
};

struct HeifItemTable {
  std::uint32_t primary = 0;
  std::vector<HeifItem> items;
  std::vector<Box> properties;  // ipco's boxes, in order (index 1 is the first)
  std::vector<HeifReference> references;
  std::optional<Box> idat;

  const HeifItem* item(std::uint32_t id) const;
  // The items that `from` refers to by `type`, in the reference's order (the first such reference).
  std::vector<std::uint32_t> references_from(std::uint32_t from, const char* type) const;
  // The items that refer to `to` by `type`, in iref's order.
  std::vector<std::uint32_t> references_to(std::uint32_t to, const char* type) const;
  // The box of the first property of `item` of `type`.
  std::optional<Box> property(const HeifItem& item, const char* type) const;
};

// Walks iloc's payload (`c` just after its version and flags) and calls `fn` for every item with
// its id, construction method and extents (offsets with the base offset added); an item with an
// offset that would pass 64 bits is passed over. Stops at the first field that does not fit.
void read_heif_locations(
    BoxCursor& c, unsigned version,
    const std::function<void(std::uint32_t id, std::uint32_t method, std::vector<ByteExtent> extents)>& fn);

// The item table of the file's top-level meta box; nothing when there is no meta box or its
// handler is not "pict". Parts that cannot be read stay empty.
std::optional<HeifItemTable> read_heif_item_table(const ByteSource& src);

// The bytes of `item`, its extents joined; fails when it has no location, an extent lies outside
// the file or idat, or the bytes would pass `cap`.
Result<std::vector<std::uint8_t>> heif_item_bytes(const ByteSource& src, const HeifItemTable& table,
                                                  const HeifItem& item, std::uint64_t cap);

// A grid item's description: its tiles, `rows` x `columns` of them row by row, cropped together
// to `width` x `height`.
struct HeifGrid {
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> tiles;  // item ids, from its dimg reference
};

// The description of the grid item `id` (version 0, 16- or 32-bit sizes) and its tiles. Fails
// with a text naming the fault when the description cannot be read, gives no size, or the item
// refers to another number of tiles than rows x columns.
Result<HeifGrid> read_heif_grid(const ByteSource& src, const HeifItemTable& table, std::uint32_t id);

}  // namespace torvel
