// The real and the fake clock.
#include "library/core/clock.h"

#include <thread>

namespace torvel {
namespace {
class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};
}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

// A fake clock starts at an arbitrary non-zero instant so that "zero" never means "now".
FakeClock::FakeClock()
    : now_(Instant(std::chrono::hours(1000))), wall_(WallTime(std::chrono::seconds(1700000000))) {}

Clock::Instant FakeClock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

Clock::WallTime FakeClock::wall_now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wall_;
}

void FakeClock::sleep_for(std::chrono::nanoseconds d) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ += d;
  wall_ += std::chrono::duration_cast<WallTime::duration>(d);
}

void FakeClock::set_wall(WallTime t) {
  std::lock_guard<std::mutex> lock(mutex_);
  wall_ = t;
}

}  // namespace torvel
