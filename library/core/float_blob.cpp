// Float vectors to and from their little-endian stored form.
#include "library/core/float_blob.h"

#include <bit>

namespace torvel {

// Each float's bits are copied unchanged, so NaN payloads and the sign of zero are stored too.
std::vector<std::uint8_t> embedding_blob(std::span<const float> values) {
  std::vector<std::uint8_t> blob;
  blob.reserve(values.size() * 4);
  for (const float v : values) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    // Shifting works on the number, not on its memory: 1.0f has the bits 0x3F800000 and is stored
    // as 00 00 80 3F.
    for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  return blob;
}

std::vector<float> embedding_values(std::span<const std::uint8_t> blob) {
  // Division rounds down, so 10 bytes give 2 values.
  std::vector<float> values(blob.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint8_t* b = blob.data() + i * 4;
    const std::uint32_t bits =
        std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
    values[i] = std::bit_cast<float>(bits);
  }
  return values;
}

}  // namespace torvel
