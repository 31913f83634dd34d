// A HEIF file of one image written around coded bytes taken from another file: the byte layout
// that lets a decoder that only reaches top-level images decode one tile of a grid on its own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "indexer/bmff/heif_item_table.h"

namespace torvel {

// A property box, whole (header included), and whether it is essential to the image.
struct HeifPropertyBytes {
  std::span<const std::uint8_t> box;
  bool essential = false;
};

// ftyp "heic", a meta box whose primary and only item (id 1) is of `type` with `properties` (at most
// 127) and whose bytes are `coded`, stored in the mdat that follows. Pure.
std::vector<std::uint8_t> write_single_image_heif(const FourCc& type,
                                                  std::span<const HeifPropertyBytes> properties,
                                                  std::span<const std::uint8_t> coded);

}  // namespace torvel
