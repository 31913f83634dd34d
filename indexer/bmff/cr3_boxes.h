// The boxes of a CR3 file (ISO base media, brand "crx ") that hold its EXIF: inside moov, Canon's
// uuid box holds CMT1 (the main TIFF tags), CMT2 (the EXIF directory) and CMT4 (the GPS
// directory), each a TIFF block of its own.
#pragma once

#include <optional>

#include "indexer/files/byte_source.h"

namespace torvel {

// The payloads of the CMT boxes; a box that is missing, or the whole set when moov or the uuid
// box is, stays empty. Every box is checked against its parent.
struct Cr3MetadataBoxes {
  std::optional<ByteExtent> cmt1, cmt2, cmt4;
};
Cr3MetadataBoxes cr3_metadata_boxes(const ByteSource& src);

}  // namespace torvel
