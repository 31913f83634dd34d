// Matroska and WebM: the EBML walk of the segment's info and tracks.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "indexer/metadata/container_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvel;
  (void)track_info_from_bytes(std::span(data, size));
  // The same bytes behind a valid EBML header, so the walk reaches the segment.
  std::vector<std::uint8_t> file = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x82, 0x81, 'w'};
  file.insert(file.end(), data, data + size);
  (void)track_info_from_bytes(file);
  return 0;
}
