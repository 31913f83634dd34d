// The runtime's record: the quiet wait after a library interaction.
#include "indexer/auto_tags/auto_tag_runtime.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace torvel {
namespace {

using namespace std::chrono_literals;

// A fake clock that counts its sleeps and can run something after a given one.
class CountingClock final : public Clock {
 public:
  Instant now() const override { return fake_.now(); }
  WallTime wall_now() const override { return fake_.wall_now(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    slept.push_back(d);
    fake_.sleep_for(d);
    if (slept.size() == after_sleep && action) action();
  }
  void advance_by(std::chrono::nanoseconds d) { fake_.advance(d); }
  std::vector<std::chrono::nanoseconds> slept;
  std::size_t after_sleep = 0;
  std::function<void()> action;

 private:
  FakeClock fake_;
};

TEST(AutoTagQuietWait, WaitsOutThePeriodInSlicesAndEndsOnAStop) {
  CountingClock clock;
  AutoTagRuntime tags;
  tags.clock = &clock;
  EXPECT_TRUE(wait_for_library_quiet(tags));  // nothing recorded
  EXPECT_TRUE(clock.slept.empty());

  *tags.last_library_interaction.lock_ignoring_poison() = clock.now();
  clock.advance_by(100ms);
  EXPECT_TRUE(wait_for_library_quiet(tags));
  EXPECT_EQ(clock.slept.size(), 30u);
  for (auto d : clock.slept) EXPECT_EQ(d, 20ms);
  EXPECT_TRUE(wait_for_library_quiet(tags));  // the period has passed
  EXPECT_EQ(clock.slept.size(), 30u);

  // The last slice is only what remains.
  clock.slept.clear();
  *tags.last_library_interaction.lock_ignoring_poison() = clock.now() - 695ms;
  EXPECT_TRUE(wait_for_library_quiet(tags));
  EXPECT_EQ(clock.slept, std::vector<std::chrono::nanoseconds>{5ms});

  clock.slept.clear();
  *tags.last_library_interaction.lock_ignoring_poison() = clock.now();
  clock.after_sleep = 3;
  clock.action = [&] { tags.stop_requested.store(true); };
  EXPECT_FALSE(wait_for_library_quiet(tags));
  EXPECT_EQ(clock.slept.size(), 3u);
  EXPECT_FALSE(wait_for_library_quiet(tags));  // a stop already set: no sleep
  EXPECT_EQ(clock.slept.size(), 3u);

  // A poisoned interaction lock lets the photo go at once.
  tags.stop_requested.store(false);
  tags.last_library_interaction.lock()->poison();
  EXPECT_TRUE(wait_for_library_quiet(tags));
  EXPECT_EQ(clock.slept.size(), 3u);
}

}  // namespace
}  // namespace torvel
