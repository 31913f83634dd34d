// The stored form of a float vector (face and concept embeddings): the values as little-endian
// IEEE-754 32-bit floats, nothing before or after, whatever the host's byte order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace torvel {

// 4 bytes per value, least significant byte of the first value first.
std::vector<std::uint8_t> embedding_blob(std::span<const float> values);

// byte length / 4 values (a trailing partial value is not read).
std::vector<float> embedding_values(std::span<const std::uint8_t> blob);

}  // namespace torvel
