// Pool sizing, the worker-limit setter and the resource monitor. The monitor's timing runs on an
// injected clock and its figures come from an injected source, so its hysteresis is tested without
// sleeping.
#include "indexer/thumbnails/thumbnail_pool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace torvel {

// Turns processor and memory figures into a pool size and a worker limit. size_thumbnail_pool
// picks the starting numbers, with the override in place of both caps; resource_monitor_loop then
// works out the same caps from fresh figures and sends its changes through
// set_thumbnail_worker_limit. Such a change takes the throttle lock first and the queue mutex
// inside it, so code that needs both must keep that order.
SystemFigures read_system_figures() {
  return SystemFigures{std::max<std::uint64_t>(online_processor_count(), 1), read_memory_figures()};
}

bool memory_figures_valid(const std::optional<MemoryFigures>& memory) {
  return memory && memory->total_bytes != 0 && memory->available_bytes <= memory->total_bytes;
}

std::uint64_t memory_worker_cap(const MemoryFigures& m) {
  if (m.available_bytes < kGiB) return 1;
  const std::uint64_t reserve = std::max(kGiB, m.total_bytes / 8);
  // The comparison keeps the unsigned subtraction from wrapping when the reserve is the larger.
  // With 16 GiB in total and 8 GiB available, the reserve is 2 GiB, the spare 6 GiB and the cap 12
  // workers.
  const std::uint64_t spare = m.available_bytes > reserve ? m.available_bytes - reserve : 0;
  return std::max<std::uint64_t>(1, spare / kMemoryPerWorker);
}

std::uint64_t processor_worker_cap(std::uint64_t processors) { return processors > 3 ? processors - 2 : 1; }

std::optional<std::uint64_t> parse_thumb_worker_override(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so that value * 10 + digit cannot wrap round into the
    // accepted range.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value < 1 || value > 64) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> thumb_worker_override() {
  const char* value = std::getenv("LUMORA_PERF_THUMB_WORKERS");
  if (value == nullptr) return std::nullopt;
  return parse_thumb_worker_override(std::string_view(value));
}

ThumbnailPoolSizing size_thumbnail_pool(std::optional<std::uint64_t> override_value,
                                        const SystemFigures& figures) {
  ThumbnailPoolSizing sizing;
  if (override_value) {
    sizing.pool_size = sizing.worker_limit = *override_value;
  } else {
    sizing.pool_size = processor_worker_cap(std::max<std::uint64_t>(figures.processors, 1));
    sizing.worker_limit = memory_figures_valid(figures.memory)
                              ? std::min(sizing.pool_size, memory_worker_cap(*figures.memory))
                              : sizing.pool_size;
  }
  // Taken from the pool size, not the limit, so later moves of the limit leave the video slots
  // alone.
  sizing.video_slots = video_slots_for_pool(sizing.pool_size);
  return sizing;
}

Status<std::string> set_thumbnail_worker_limit(ThumbnailBuilder& builder, std::uint64_t limit) {
  if (limit == 0 || limit > builder.pool_size) {
    return Err("worker limit must be between 1 and " + std::to_string(builder.pool_size));
  }
  {
    auto guard = builder.queue->state.lock();
    if (!guard) throw PoisonedLockError();
    (*guard)->worker_limit = limit;
  }
  // The guard's scope has ended, so woken threads do not find the mutex still held by this one.
  builder.queue->notify();
  return Ok();
}

void resource_monitor_loop(const ResourceMonitorShared& shared, ThumbnailBuilder& builder, std::uint64_t pool_size,
                           std::uint64_t initial_limit, const SystemFiguresSource& figures, Clock& clock) {
  pool_size = std::max<std::uint64_t>(pool_size, 1);
  std::uint64_t current = std::clamp<std::uint64_t>(initial_limit, 1, pool_size);
  bool pending_lower = false;
  int raise_streak = 0;

  auto apply = [&](std::uint64_t x) {
    if (auto guard = shared.throttle_lock->lock()) {
      // Keeps the limit as it is before the interactive cap: in a pool of 20 with x at 20 and
      // interactive use active, 20 is stored while the queue gets 12.
      shared.memory_worker_limit->store(x);
      std::uint64_t limit = std::min(pool_size, x);
      if (shared.interactive_throttle && shared.interactive_active->load()) {
        limit = std::min(limit, kInteractiveWorkerCap);
      }
      if (auto set = set_thumbnail_worker_limit(builder, limit); !set) {
        std::fprintf(stderr, "[resource] could not update thumbnail worker limit: %s\n", set.error().c_str());
      }
    }
    current = x;
    pending_lower = false;
    raise_streak = 0;
  };

  while (true) {
    for (int step = 0; step < 50; ++step) {
      if (shared.stop->load()) return;
      clock.sleep_for(std::chrono::milliseconds(100));
    }
    if (shared.stop->load()) return;

    const SystemFigures f = figures();
    const bool valid = memory_figures_valid(f.memory);
    std::uint64_t target = std::min(pool_size, processor_worker_cap(std::max<std::uint64_t>(f.processors, 1)));
    if (valid) target = std::min(target, memory_worker_cap(*f.memory));

    if (target == current) {
      pending_lower = false;
      raise_streak = 0;
    } else if (target > current) {
      pending_lower = false;
      // Two earlier checks in a row must have wanted more. At 4 with a target of 10, the third
      // check gives 5; apply resets the streak, so 6 takes three more.
      if (raise_streak == 2) {
        apply(current + 1);
      } else {
        ++raise_streak;
      }
    } else {
      raise_streak = 0;
      // A first low check only sets the flag. If the next is still below, it goes straight to its
      // own target, say from 8 to 5, without single steps.
      if ((valid && f.memory->available_bytes <= kGiB) || pending_lower) {
        apply(target);
      } else {
        pending_lower = true;
      }
    }
  }
}

}  // namespace torvel
