// How the process's allocator treats large blocks. The scan and the thumbnail workers allocate and
// free pixel buffers of a hundred kilobytes to a few megabytes for every picture. With the C
// library's default, adaptive thresholds such a loop maps and unmaps fresh pages or hands the top of
// the heap back for nearly every picture, and each page is then faulted in and zeroed again; on a
// virtual machine a page fault costs several microseconds, which made the allocator alone as costly
// as decoding the picture. Fixed thresholds keep those buffers in the heap.
#pragma once

#include <cstddef>

namespace torvel {

// Blocks up to this size come from the heap; larger ones (a full-size decode) are mapped on their
// own and returned to the system when freed.
inline constexpr std::size_t kHeapBlockLimit = std::size_t{8} << 20;  // 8 MiB
// Free memory at the top of a heap is handed back to the system only above this much.
inline constexpr std::size_t kHeapKeepLimit = std::size_t{32} << 20;  // 32 MiB

// Sets both thresholds for the whole process. Call once at start-up, before the worker threads
// start; harmless to call again. Returns false when the C library refused a setting (the process
// then keeps the adaptive defaults, which are correct, only slower).
bool tune_allocator_for_image_buffers();

// Hands the whole free pages inside every heap of the process back to the system, whatever the
// keep limit. A heap belongs to the thread that made it: what another thread freed there stays
// resident, yet only that heap's threads can reuse it. Costs a walk over the free blocks of every
// heap, so it is for the end of a large step, not for a loop.
void release_free_heap_pages();

}  // namespace torvel
