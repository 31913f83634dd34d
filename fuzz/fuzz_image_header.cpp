// The image-header reader on every recognised signature.
#include <cstddef>
#include <cstdint>
#include <span>

#include "indexer/metadata/image_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)torvel::image_size_from_bytes(std::span(data, size));
  return 0;
}
