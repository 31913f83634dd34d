// How the process's allocator treats large blocks and how many heaps it keeps. The scan and the
// thumbnail workers allocate and free pixel buffers of a hundred kilobytes to a few megabytes for
// every picture. With the C library's default, adaptive thresholds such a loop maps and unmaps fresh
// pages or hands the top of the heap back for nearly every picture, and each page is then faulted in
// and zeroed again; on a virtual machine a page fault costs several microseconds, which made the
// allocator alone as costly as decoding the picture. Fixed thresholds keep those buffers in the heap.
//
// The C library also gives each new thread a heap of its own, up to eight per processor, and the
// program has some sixty threads (task and blocking pools, thumbnail workers, the decoders' pool).
// Memory freed in a heap stays there for that heap's threads, and with the fixed keep limit nothing
// is handed back, so the process holds the high-water mark of every heap at once. Which threads
// serve a request depends on the scheduler: on a busy machine the work spreads over more of them,
// the blocks of the shared caches (SQLite's pages above all, allocated by whichever thread read them
// and freed by another) scatter over every heap, and the total keeps rising for hours. A few shared
// heaps hold the same blocks once; the per-thread caches of small blocks in front of them keep
// their locks rarely taken.
#pragma once

#include <cstddef>

namespace torvel {

// Blocks up to this size come from the heap; larger ones (a full-size decode) are mapped on their
// own and returned to the system when freed.
inline constexpr std::size_t kHeapBlockLimit = std::size_t{8} << 20;  // 8 MiB
// Free memory at the top of a heap is handed back to the system only above this much.
inline constexpr std::size_t kHeapKeepLimit = std::size_t{32} << 20;  // 32 MiB
// The most heaps the allocator keeps, the main one included; threads beyond share them.
inline constexpr int kMaxHeaps = 4;

// Sets both thresholds and the heap count for the whole process. Call once at start-up, before
// the program's threads start (the heap count only holds when it is set before the C library has
// made more than eight heaps); harmless to call again. Returns false when the C library refused a
// setting (the process then keeps the defaults, which are correct, only slower or larger).
bool tune_allocator_for_image_buffers();

// Hands the whole free pages inside every heap of the process back to the system, whatever the
// keep limit. A heap belongs to the threads that use it: what another thread freed there stays
// resident, yet only that heap's threads can reuse it. Costs a walk over the free blocks of every
// heap, so it is for the end of a large step, not for a loop.
void release_free_heap_pages();

}  // namespace torvel
