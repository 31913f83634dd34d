// Embedded thumbnails: the JPEG metadata of a head with its IFD 1 thumbnail, then the decode and
// the finishing step the quick thumbnail takes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "indexer/metadata/jpeg_metadata.h"
#include "indexer/metadata/quick_thumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvel;
  const std::span<const std::uint8_t> bytes(data, size);
  // A path that does not exist, so a head without a size never reaches another file.
  auto m = read_jpeg_metadata("/nonexistent/fuzz.jpg", bytes);
  if (m && m->embedded_thumbnail)
    if (auto img = decode_jpeg_scaled(*m->embedded_thumbnail, 256)) (void)finish_thumbnail(*img, m->orientation);
  // The raw bytes as the thumbnail itself.
  if (auto img = decode_jpeg_scaled(bytes, 256))
    (void)finish_thumbnail(*img, static_cast<std::uint16_t>(size % 10));
  return 0;
}
