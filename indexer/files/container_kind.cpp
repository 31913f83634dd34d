// The signatures of the containers, in the order they are tried.
#include "indexer/files/container_kind.h"

#include <cstring>

namespace torvel {
namespace {

bool starts(std::span<const std::uint8_t> h, std::size_t at, const char* s, std::size_t n) {
  // The length test comes first, so a short head is a mismatch and not an overread. The explicit n
  // lets signatures contain zero bytes.
  return h.size() >= at + n && std::memcmp(h.data() + at, s, n) == 0;
}

}  // namespace

ContainerKind detect_container(std::span<const std::uint8_t> h) {
  if (h.size() >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return ContainerKind::Jpeg;
  if (starts(h, 0, "II*\0", 4) || starts(h, 0, "MM\0*", 4) || starts(h, 0, "IIRO", 4) || starts(h, 0, "IIRS", 4) ||
      starts(h, 0, "IIU\0", 4))
    return ContainerKind::Tiff;
  if (starts(h, 0, "\x89PNG\r\n\x1a\n", 8)) return ContainerKind::Png;
  // Bytes 4 to 7 hold the RIFF chunk size, which varies, so the form type is compared at 8.
  if (starts(h, 0, "RIFF", 4) && starts(h, 8, "WEBP", 4)) return ContainerKind::WebP;
  if (starts(h, 0, "RIFF", 4) && starts(h, 8, "AVI ", 4)) return ContainerKind::Avi;
  if (starts(h, 0, "FUJIFILMCCD-RAW", 15)) return ContainerKind::Raf;
  if (starts(h, 0, "\x1a\x45\xdf\xa3", 4)) return ContainerKind::Matroska;
  // An ISO box starts with a 4-byte size, then its type; in ftyp the major brand follows at 8.
  // Compatible brands are not consulted.
  if (starts(h, 4, "ftyp", 4)) {
    if (starts(h, 8, "crx ", 4)) return ContainerKind::Cr3;
    for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"})
      if (starts(h, 8, brand, 4)) return ContainerKind::Heif;
    // Reached for every other major brand, and also when the head ends before byte 12 and no brand
    // can match.
    return ContainerKind::IsoMedia;
  }
  // QuickTime files without ftyp begin with another top-level box.
  for (const char* box : {"moov", "mdat", "wide", "free", "skip", "pnot"})
    if (starts(h, 4, box, 4)) return ContainerKind::IsoMedia;
  return ContainerKind::Unknown;
}

}  // namespace torvel
