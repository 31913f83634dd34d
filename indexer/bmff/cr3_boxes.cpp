// The CR3 metadata boxes, found with the box reader: moov, then Canon's uuid box, then its CMT boxes.
#include "indexer/bmff/cr3_boxes.h"

#include <array>
#include <cstring>

#include "indexer/bmff/box_reader.h"

namespace torvel {

Cr3MetadataBoxes cr3_metadata_boxes(const ByteSource& src) {
  static const std::uint8_t kCanonUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                              0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
  Cr3MetadataBoxes out;
  BoxReader r{src};
  auto moov = r.child(0, src.size(), "moov");
  if (!moov) return out;
  r.each(moov->payload, moov->end, [&](const Box& b) {
    if (!b.is("uuid")) return true;
    std::array<std::uint8_t, 16> id;
    // The header reader puts payload after the 16-byte id, so the id is read from just before it.
    // A uuid box with another id is passed over and the walk goes on.
    if (!src.read(b.payload - 16, id) || std::memcmp(id.data(), kCanonUuid, 16) != 0) return true;
    r.each(b.payload, b.end, [&](const Box& c) {
      const ByteExtent range{c.payload, c.end - c.payload};
      // A repeated CMT box replaces the earlier range, so the last one counts.
      if (c.is("CMT1")) out.cmt1 = range;
      else if (c.is("CMT2")) out.cmt2 = range;
      else if (c.is("CMT4")) out.cmt4 = range;
      return true;
    });
    // Returning false ends the walk at the first matching uuid box, even when it held no CMT box.
    return false;
  });
  return out;
}

}  // namespace torvel
