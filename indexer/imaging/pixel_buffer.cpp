#include "indexer/imaging/pixel_buffer.h"

#include <sys/mman.h>

namespace torvel {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

}  // namespace

std::vector<std::uint8_t> pixel_buffer(std::size_t bytes) {
  std::vector<std::uint8_t> buffer;
  // Reserved but not yet touched, so the advice comes before the first fault; only the whole huge
  // pages inside the allocation are advised, never a neighbour's memory.
  buffer.reserve(bytes);
  if (bytes >= kHugePageBufferBytes) {
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  buffer.resize(bytes);
  return buffer;
}

}  // namespace torvel
