// Sizing the thumbnail pool and moving its worker limit: the override LUMORA_PERF_THUMB_WORKERS,
// the processor- and memory-based rule of the set-up step, set_thumbnail_worker_limit, and the
// resource monitor that re-checks the figures every 5 s and moves the limit with hysteresis
// (lower after 2 checks in a row, at once when 1 GiB or less is free; raise by one after 3).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "indexer/thumbnails/thumbnail_builder.h"
#include "library/core/clock.h"
#include "library/core/mutex.h"
#include "platform/sysinfo/system_info.h"

namespace torvel {

inline constexpr std::uint64_t kGiB = 1073741824;
inline constexpr std::uint64_t kMemoryPerWorker = 536870912;
inline constexpr std::uint64_t kInteractiveWorkerCap = 12;

// The figures of one check: processors (0 taken as 1) and memory (nullopt when the query failed).
struct SystemFigures {
  std::uint64_t processors = 1;
  std::optional<MemoryFigures> memory;
};
using SystemFiguresSource = std::function<SystemFigures()>;
// This machine's figures (/proc/meminfo, online processors).
SystemFigures read_system_figures();

// Valid: total not 0 and available not above total.
bool memory_figures_valid(const std::optional<MemoryFigures>& memory);
// 1 when available < 1 GiB; else max(1, (available - max(1 GiB, total / 8)) / 512 MiB).
std::uint64_t memory_worker_cap(const MemoryFigures& memory);
// max(1, processors - 2).
std::uint64_t processor_worker_cap(std::uint64_t processors);

// The override value when `text` is an optional "+" and digits only, without overflow, in 1..64.
std::optional<std::uint64_t> parse_thumb_worker_override(std::optional<std::string_view> text);
// The override as the process environment has it.
std::optional<std::uint64_t> thumb_worker_override();

struct ThumbnailPoolSizing {
  std::uint64_t pool_size = 1;
  std::uint64_t worker_limit = 1;
  std::uint64_t video_slots = 1;
};
// The set-up rule: the override fixes both numbers; otherwise the pool is the processor cap and the
// limit the smaller of it and the memory cap (the pool size when the figures are not valid).
ThumbnailPoolSizing size_thumbnail_pool(std::optional<std::uint64_t> override_value, const SystemFigures& figures);

// Sets the worker limit and wakes the workers; "worker limit must be between 1 and " + pool_size
// for 0 or a value above the pool size. A poisoned queue lock throws.
Status<std::string> set_thumbnail_worker_limit(ThumbnailBuilder& builder, std::uint64_t limit);

// What the monitor shares with the interactive throttle.
struct ResourceMonitorShared {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Mutex<bool>> throttle_lock = std::make_shared<Mutex<bool>>();
  std::shared_ptr<std::atomic<std::uint64_t>> memory_worker_limit =
      std::make_shared<std::atomic<std::uint64_t>>(1);
  std::shared_ptr<std::atomic<bool>> interactive_active = std::make_shared<std::atomic<bool>>(false);
  bool interactive_throttle = false;
};

// The monitor thread's body: sleeps 5 s as 50 steps of 100 ms on `clock` (checking the stop flag
// before each and after the last), reads `figures`, and moves the limit by the hysteresis rule.
void resource_monitor_loop(const ResourceMonitorShared& shared, ThumbnailBuilder& builder, std::uint64_t pool_size,
                           std::uint64_t initial_limit, const SystemFiguresSource& figures, Clock& clock);

}  // namespace torvel
