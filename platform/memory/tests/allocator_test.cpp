// The allocator's heap count: with the settings made, many threads allocating at once still share
// the few heaps kMaxHeaps allows, as the C library's own report of its heaps shows.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/memory/allocator.h"

namespace torvel {
namespace {

// The number of heaps malloc_info reports ("<heap nr=...>" elements).
int heap_count() {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return -1;
  malloc_info(0, out);
  std::fclose(out);
  const std::string report(text, size);
  std::free(text);
  int heaps = 0;
  for (std::size_t at = report.find("<heap nr="); at != std::string::npos; at = report.find("<heap nr=", at + 1)) {
    ++heaps;
  }
  return heaps;
}

TEST(Allocator, ManyThreadsShareTheFewHeapsAllowed) {
  ASSERT_TRUE(tune_allocator_for_image_buffers());
  // Each thread allocates while all the others still live, so that none hands its heap over to a
  // later one; without the cap each would be given a heap of its own.
  constexpr int kThreads = 24;
  std::latch allocated(kThreads);
  std::latch release(1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      void* block = std::malloc(1024);
      allocated.count_down();
      release.wait();
      std::free(block);
    });
  }
  allocated.wait();
  const int heaps = heap_count();
  release.count_down();
  for (std::thread& t : threads) t.join();
  EXPECT_GE(heaps, 1);
  EXPECT_LE(heaps, kMaxHeaps);
}

}  // namespace
}  // namespace torvel
