// The JPEG marker walk: FF and a marker byte, then, for every marker but TEM and the restarts, a
// big-endian length that counts itself.
#include "indexer/files/jpeg_segments.h"

#include <array>

namespace torvel {

void walk_jpeg_segments(const ByteSource& src, std::uint64_t start,
                        const std::function<bool(std::uint8_t marker, ByteExtent payload)>& visit) {
  std::array<std::uint8_t, 2> b;
  if (!src.read(start, b) || b[0] != 0xFF || b[1] != 0xD8) return;
  std::uint64_t pos = start + 2;
  for (;;) {
    if (!src.read(pos, b) || b[0] != 0xFF) return;
    const std::uint8_t marker = b[1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    pos += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xDA || marker == 0xD9) return;
    if (!src.read(pos, b)) return;
    const std::uint16_t length = load_be16(b.data());
    if (length < 2) return;
    if (!visit(marker, ByteExtent{pos + 2, std::uint64_t{length} - 2})) return;
    pos += length;
  }
}

}  // namespace torvel
