// ISO base media: movie track information, HEIF Exif items and sizes, CR3 metadata boxes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "indexer/exif/exif_reader.h"
#include "indexer/metadata/container_parser.h"
#include "indexer/metadata/image_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvel;
  // Let the fuzzer choose the brand: the first byte picks one, the rest is the file after "ftyp".
  static const char* kBrands[] = {"isom", "heic", "crx ", "qt  "};
  std::vector<std::uint8_t> file = {0, 0, 0, 16, 'f', 't', 'y', 'p'};
  const char* brand = kBrands[size ? data[0] % 4 : 0];
  file.insert(file.end(), brand, brand + 4);
  file.insert(file.end(), {0, 0, 0, 0});
  if (size) file.insert(file.end(), data + 1, data + size);
  (void)track_info_from_bytes(file);
  (void)read_exif_from_bytes(file);
  (void)image_size_from_bytes(file);
  (void)track_info_from_bytes(std::span(data, size));
  return 0;
}
