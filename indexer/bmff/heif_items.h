// The items of a HEIF file's meta box that the readers need: the primary item (pitm), the Exif item
// (iinf) and where the Exif item lies (iloc), and from these the Exif item's TIFF block. The one
// reading of these boxes, for the EXIF block reader and the HEIF size of the capture metadata.
#pragma once

#include <cstdint>
#include <optional>

#include "indexer/bmff/box_reader.h"
#include "indexer/files/byte_source.h"

namespace torvel {

struct HeifMetaItems {
  std::uint32_t primary = 0;    // 0 when there is no pitm
  std::uint32_t exif_item = 0;  // the first infe (version 2 or later) of type "Exif"; 0 when none
  // The Exif item's bytes, when iloc stores them as one extent in the file itself (construction
  // method 0, no offset wrapped past 64 bits, not empty).
  std::optional<ByteExtent> exif_extent;
};

// The top-level meta box of a HEIF file.
std::optional<Box> heif_top_meta(BoxReader& reader);

// pitm, iinf and iloc of the HEIF `meta` box; what cannot be read stays at its empty value.
HeifMetaItems read_heif_meta_items(BoxReader& reader, const Box& meta);

// The TIFF block of the Exif item of a HEIF file: the item's bytes after its 4-byte offset of the
// TIFF header and that offset. Nothing when there is no such item or it does not lie within `src`.
std::optional<ByteExtent> heif_exif_tiff_block(const ByteSource& src);

}  // namespace torvel
