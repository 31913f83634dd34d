// The injectable clock. Every timing rule (time limits, hysteresis, polling intervals, ages of
// registered writes) reads time through a Clock, so tests drive it with FakeClock and never sleep
// to prove a timing.
#pragma once

#include <chrono>
#include <mutex>

namespace torvel {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time, for durations and deadlines.
  virtual Instant now() const = 0;
  // Wall-clock time, for stored timestamps.
  virtual WallTime wall_now() const = 0;
  // Waits for `d` (a fake clock advances instead).
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

// The real clocks. One process-wide instance, safe from any thread.
Clock& system_clock();

// A clock that moves only when told. Thread-safe.
class FakeClock final : public Clock {
 public:
  FakeClock();
  Instant now() const override;
  WallTime wall_now() const override;
  // Advances both times by `d`.
  void sleep_for(std::chrono::nanoseconds d) override;
  void advance(std::chrono::nanoseconds d) { sleep_for(d); }
  void set_wall(WallTime t);

 private:
  mutable std::mutex mutex_;
  Instant now_;
  WallTime wall_;
};

}  // namespace torvel
