/*
 * Builds small HEIF files in memory and checks what the meta item reader and the Exif TIFF block
 * lookup make of them. A layout struct describes how each file departs from a plain valid one, and
 * the builder returns the bytes together with the place where the TIFF block should start. The
 * tests cover a table of accepted and refused layouts, the plain file cut at every shorter length,
 * and the item ids read directly from meta.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "indexer/bmff/heif_items.h"
#include "indexer/files/byte_source.h"

namespace torvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put_be(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes box(const char* type, const Bytes& body) {
  Bytes b;
  put_be(b, body.size() + 8, 4);
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The shape of the one HEIF file a case builds: ftyp, meta (pitm, iinf with one infe, iloc with one
// item) and an mdat holding the Exif item: its 4-byte TIFF header offset, that many padding bytes
// and the TIFF block.
struct HeifLayout {
  std::uint8_t iloc_version = 0;
  std::uint16_t method = 0;
  std::uint64_t base = 0;  // written as an 8-byte base offset when not 0
  int extents = 1;         // each the whole item
  std::uint32_t header = 0;
  bool pad = true;  // the padding before the TIFF block is written
  std::uint16_t infe_id = 1;
  std::string item_type = "Exif";
};

// A 10-byte big-endian TIFF block: the header, with its first directory at offset 8, and a
// directory of no entries.
const Bytes kTiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};

// The file, and where its TIFF block starts.
std::pair<Bytes, std::uint64_t> heif_file(const HeifLayout& s) {
  Bytes infe_body = {2, 0, 0, 0};
  put_be(infe_body, s.infe_id, 2);
  put_be(infe_body, 0, 2);
  infe_body.insert(infe_body.end(), s.item_type.begin(), s.item_type.end());
  infe_body.push_back(0);
  Bytes iinf_body = {0, 0, 0, 0};
  put_be(iinf_body, 1, 2);
  const Bytes infe = box("infe", infe_body);
  iinf_body.insert(iinf_body.end(), infe.begin(), infe.end());

  Bytes item;
  put_be(item, s.header, 4);
  if (s.pad) item.insert(item.end(), s.header, 0xEE);
  item.insert(item.end(), kTiff.begin(), kTiff.end());

  // 0x44 asks for 4-byte offsets and lengths; 0x80 adds an 8-byte base offset, and 0 leaves the
  // base out.
  Bytes iloc_body = {s.iloc_version, 0, 0, 0, 0x44, static_cast<std::uint8_t>(s.base ? 0x80 : 0)};
  put_be(iloc_body, 1, 2);  // item count
  put_be(iloc_body, 1, 2);  // item id
  if (s.iloc_version >= 1) put_be(iloc_body, s.method, 2);
  put_be(iloc_body, 0, 2);  // data reference
  if (s.base) put_be(iloc_body, s.base, 8);
  put_be(iloc_body, static_cast<std::uint64_t>(s.extents), 2);
  // The offsets depend on the size of everything before the mdat, so zeros are written first and
  // their places in the iloc body kept for patching.
  std::vector<std::size_t> offset_at;
  for (int e = 0; e < s.extents; ++e) {
    offset_at.push_back(iloc_body.size());
    put_be(iloc_body, 0, 4);
    put_be(iloc_body, item.size(), 4);
  }
  const Bytes pitm = box("pitm", {0, 0, 0, 0, 0, 1});
  const Bytes iinf = box("iinf", iinf_body);
  const Bytes iloc = box("iloc", iloc_body);
  Bytes meta_body = {0, 0, 0, 0};
  for (const Bytes* b : {&pitm, &iinf}) meta_body.insert(meta_body.end(), b->begin(), b->end());
  const std::size_t iloc_in_meta = meta_body.size();
  meta_body.insert(meta_body.end(), iloc.begin(), iloc.end());

  Bytes file = box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1'});
  const std::size_t meta_at = file.size();
  const Bytes meta = box("meta", meta_body);
  file.insert(file.end(), meta.begin(), meta.end());
  // The item starts after the 8-byte mdat header.
  const std::uint64_t item_at = file.size() + 8;
  const Bytes mdat = box("mdat", item);
  file.insert(file.end(), mdat.begin(), mdat.end());
  // base + offset lands on the item, modulo 2^64 when the base is near the top.
  const auto offset = static_cast<std::uint32_t>(item_at - s.base);
  for (std::size_t at : offset_at) {
    // The two eights are the headers of meta and iloc. The version word of meta is already counted
    // in iloc_in_meta.
    const std::size_t p = meta_at + 8 + iloc_in_meta + 8 + at;
    for (int i = 0; i < 4; ++i) file[p + i] = static_cast<std::uint8_t>(offset >> (24 - 8 * i));
  }
  return {file, item_at + 4 + s.header};
}

TEST(HeifExifTiffBlock, FindsTheSingleExtentItemAndRefusesTheRest) {
  struct Case {
    const char* name;
    HeifLayout layout;
    bool found;
  };
  // Each refused case departs from the plain layout at the point its name gives. For the header
  // offset past the item, the item is 4 + 10 bytes with no padding, so 11 exceeds the 10 bytes
  // left after the offset field. Item id 0 is refused because 0 stands for no Exif item, and id 2
  // because iloc places only item 1.
  const Case cases[] = {
      {"version 0", {}, true},
      {"version 1 with a base offset", {.iloc_version = 1, .base = 8}, true},
      {"header offset skipped", {.header = 6}, true},
      {"header offset past the item", {.header = 11, .pad = false}, false},
      {"stored in idat", {.iloc_version = 1, .method = 1}, false},
      {"two extents", {.extents = 2}, false},
      {"offset wrapped past 64 bits", {.base = ~std::uint64_t{0} - 15}, false},
      {"item id 0", {.infe_id = 0}, false},
      {"item id without a location", {.infe_id = 2}, false},
      {"no Exif item", {.item_type = "mime"}, false},
  };
  for (const Case& c : cases) {
    const auto [file, tiff_at] = heif_file(c.layout);
    const MemorySource src(file);
    const auto block = heif_exif_tiff_block(src);
    ASSERT_EQ(block.has_value(), c.found) << c.name;
    // The refused cases end here; the rest must give the exact start and the length without offset
    // field or padding.
    if (!block) continue;
    EXPECT_EQ(block->offset, tiff_at) << c.name;
    EXPECT_EQ(block->length, kTiff.size()) << c.name;
  }
}

TEST(HeifExifTiffBlock, ACutFileGivesNothingOrTheWholeBlock) {
  const auto [file, tiff_at] = heif_file({});
  // Runs from the empty file to one byte short of the whole, so the cut falls in every header and
  // field once.
  for (std::size_t n = 0; n < file.size(); ++n) {
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    const MemorySource src(cut);
    const auto block = heif_exif_tiff_block(src);
    if (block) {
      // Finding nothing is allowed at any cut, but a block that is found must end within the n
      // bytes present.
      EXPECT_LE(block->offset + block->length, n) << n;
    }
  }
}

TEST(HeifMetaItems, ReadsThePrimaryAndTheExifItem) {
  // Id 3 differs from both the primary id and the id in iloc, so a mix-up between the three boxes
  // would show.
  const auto [file, tiff_at] = heif_file({.infe_id = 3});
  const MemorySource src(file);
  BoxReader reader{src};
  const auto meta = heif_top_meta(reader);
  ASSERT_TRUE(meta);
  const HeifMetaItems items = read_heif_meta_items(reader, *meta);
  EXPECT_EQ(items.primary, 1u);
  EXPECT_EQ(items.exif_item, 3u);
  EXPECT_FALSE(items.exif_extent);  // iloc places item 1 only
}

}  // namespace
}  // namespace torvel
