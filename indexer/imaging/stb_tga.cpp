// stb_image limited to TGA, for files named .tga; see stb_decoders.h.
#include "indexer/imaging/stb_decoders.h"

#define STBI_ONLY_TGA
#include "indexer/imaging/stb_decode_common.inc"

namespace torvel::detail {

Result<Rgb8Image> stb_decode_tga(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
  return stb_decode_common(bytes, limit);
}

}  // namespace torvel::detail
