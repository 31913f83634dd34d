// stb_image limited to the formats that carry a signature (PNG, GIF, BMP); see stb_decoders.h.
#include "indexer/imaging/stb_decoders.h"

#include <cstdlib>
#include <cstring>
#include <string>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "indexer/imaging/stb_decode_common.inc"

namespace torvel::detail {

Result<Rgb8Image> stb_decode_signed(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
  return stb_decode_common(bytes, limit);
}

}  // namespace torvel::detail
