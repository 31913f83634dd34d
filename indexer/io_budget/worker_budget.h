// The worker budget: how many threads a scan may use to read and parse files, decided once per scan
// from the processor count and the physical memory available at that moment. Two processors are left
// out, and each worker plans on 64 MiB of the memory available above a reserve.
#pragma once

#include <cstdint>

namespace torvel {

struct SystemProbe {
  bool memory_known = false;     // the memory query succeeded
  std::uint64_t total_phys = 0;  // bytes; 0 when the query failed
  std::uint64_t avail_phys = 0;  // bytes; 0 when the query failed
  std::uint64_t cpu_count = 1;   // logical processors, at least 1
};

// The machine's figures now (online processors, /proc/meminfo).
SystemProbe probe_system();

// The number of workers to use for `requested` (0 counts as 1): at most the processor count less
// two, and at most what the available memory above its reserve allows; always at least 1. Memory
// figures that are missing or inconsistent (available above total) are not trusted. Pure.
std::uint64_t worker_budget(const SystemProbe& probe, std::uint64_t requested);

}  // namespace torvel
