// Fixed malloc thresholds and heap count through mallopt (glibc); see allocator.h for why.
#include "platform/memory/allocator.h"

#include <malloc.h>

namespace torvel {

bool tune_allocator_for_image_buffers() {
  // Setting either threshold by hand also switches off glibc's adaptive adjustment of both.
  const bool mmap_set = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBlockLimit)) == 1;
  const bool trim_set = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapKeepLimit)) == 1;
  const bool heaps_set = mallopt(M_ARENA_MAX, kMaxHeaps) == 1;
  return mmap_set && trim_set && heaps_set;
}

void release_free_heap_pages() { malloc_trim(0); }

}  // namespace torvel
