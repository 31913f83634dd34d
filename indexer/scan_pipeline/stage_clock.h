// The monotonic clock behind the scan's stage times, and the one conversion every stage uses.
#pragma once

#include <chrono>
#include <cstdint>

namespace torvel {

using SteadyClock = std::chrono::steady_clock;

// Nanoseconds since `since`; 0 if the clock reads earlier (never negative).
inline std::uint64_t elapsed_ns(SteadyClock::time_point since) {
  const auto d = SteadyClock::now() - since;
  return d.count() < 0
             ? 0
             : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

}  // namespace torvel
