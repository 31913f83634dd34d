// Buffers for whole pictures. A picture-sized buffer is fresh memory from the system, and each of
// its pages is faulted in on first touch: on a virtual machine a fault costs microseconds, so a
// 24-megapixel picture (10,000 pages) spent longer being faulted in than being decoded. Such a
// buffer asks for huge pages (one fault per 2 MiB), which the system may grant or not; the bytes
// are the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvel {

// Buffers from this size on ask for huge pages; smaller ones come from the heap as they are.
inline constexpr std::size_t kHugePageBufferBytes = std::size_t{8} << 20;

// `bytes` zero bytes. Throws std::bad_alloc as a vector does. Thread-safe.
std::vector<std::uint8_t> pixel_buffer(std::size_t bytes);

}  // namespace torvel
