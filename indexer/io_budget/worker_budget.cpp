// The budget formula and the probe that feeds it.
#include "indexer/io_budget/worker_budget.h"

#include <algorithm>

#include "platform/sysinfo/system_info.h"

namespace torvel {

namespace {
constexpr std::uint64_t kProcessorReserve = 2;
constexpr std::uint64_t kMinimumMemory = 1073741824;  // 1 GiB
constexpr std::uint64_t kMemoryPerWorker = 67108864;  // 64 MiB
}  // namespace

SystemProbe probe_system() {
  SystemProbe probe;
  probe.cpu_count = std::max<std::uint64_t>(online_processor_count(), 1);
  if (auto memory = read_memory_figures()) {
    probe.memory_known = true;
    probe.total_phys = memory->total_bytes;
    probe.avail_phys = memory->available_bytes;
  }
  return probe;
}

std::uint64_t worker_budget(const SystemProbe& probe, std::uint64_t requested) {
  std::uint64_t n = requested == 0 ? 1 : requested;
  // The comparison comes before the subtraction because the type is unsigned: 1 - 2 would wrap to
  // a huge limit instead of going below zero.
  std::uint64_t cpu_limit = probe.cpu_count < kProcessorReserve ? 0 : probe.cpu_count - kProcessorReserve;
  if (cpu_limit < 1) cpu_limit = 1;
  n = std::min(n, cpu_limit);

  if (!probe.memory_known || probe.total_phys == 0 || probe.avail_phys > probe.total_phys) {
    return n;  // the memory figures are not trusted
  }
  if (probe.avail_phys < kMinimumMemory) return 1;
  // Up to 8 GiB of total memory the 1 GiB floor applies; above that an eighth is larger, so 32 GiB
  // reserves 4 GiB.
  const std::uint64_t reserve = probe.total_phys / 8 > kMinimumMemory ? probe.total_phys / 8 : kMinimumMemory;
  // With 1.5 GiB available and 1 GiB reserved, 512 MiB / 64 MiB gives 8. Less than one share left
  // over gives 0, which the next line raises to 1.
  std::uint64_t m = probe.avail_phys > reserve ? (probe.avail_phys - reserve) / kMemoryPerWorker : 0;
  if (m == 0) m = 1;
  return std::min(m, n);
}

}  // namespace torvel
