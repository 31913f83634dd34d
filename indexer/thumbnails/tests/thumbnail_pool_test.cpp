/*
 * Checks how the number of thumbnail workers is chosen at the start and how it moves while the
 * program runs. The sizing tests are tables: processors, memory figures and an optional override
 * go in, and a pool size, a worker limit and video slots come out. The monitor tests run
 * resource_monitor_loop on the test's own thread against a fake clock and a script of system
 * figures, so one script entry is one check. The limit lives in the builder, and the tests read it
 * there between checks.
 */
#include "indexer/thumbnails/thumbnail_pool.h"

#include <gtest/gtest.h>

#include <deque>

namespace torvel {
namespace {

constexpr std::uint64_t MiB = 1048576;

MemoryFigures mem(std::uint64_t total, std::uint64_t avail) { return {total, avail}; }

TEST(ThumbnailPoolSizing, OverrideParsing) {
  // A value is accepted as decimal digits with an optional leading plus, from 1 to 64. Spaces, a
  // lone sign and a number too long for 64 bits give no override rather than a clamped one.
  const std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>> cases[] = {
      {"8", 8},
      {"+12", 12},
      {"64", 64},
      {"1", 1},
      {"0", std::nullopt},
      {"65", std::nullopt},
      {"-3", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {" 4", std::nullopt},
      {"4 ", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (auto [text, expected] : cases) {
    EXPECT_EQ(parse_thumb_worker_override(text), expected) << (text ? *text : "(absent)");
  }
}

TEST(ThumbnailPoolSizing, ProcessorsAndMemoryGiveThePoolAndTheLimit) {
  struct Case {
    std::optional<std::uint64_t> override_value;
    std::uint64_t processors;
    std::optional<MemoryFigures> memory;
    ThumbnailPoolSizing expected;
  };
  // Without an override the pool is the processors less two, but at least one: 16 give 14. Valid
  // memory figures then lower only the limit: 6144 MiB available less a 2048 MiB reserve, at 512
  // MiB a worker, leaves 8. The override of 8 stands even with 2 processors and 100 MiB available.
  const Case cases[] = {
      {std::nullopt, 1, std::nullopt, {1, 1, 1}},
      {std::nullopt, 3, std::nullopt, {1, 1, 1}},
      {std::nullopt, 4, std::nullopt, {2, 2, 1}},
      {std::nullopt, 16, std::nullopt, {14, 14, 2}},
      {std::nullopt, 16, mem(16 * 1024 * MiB, 6 * 1024 * MiB), {14, 8, 2}},
      {std::nullopt, 24, mem(32 * 1024 * MiB, 20 * 1024 * MiB), {22, 22, 2}},
      {std::nullopt, 8, mem(8 * 1024 * MiB, 1434 * MiB), {6, 1, 2}},
      {std::nullopt, 8, mem(0, 0), {6, 6, 2}},                    // not valid: the pool size
      {std::nullopt, 8, mem(1024 * MiB, 2048 * MiB), {6, 6, 2}},  // available above total
      {8, 2, mem(8 * 1024 * MiB, 100 * MiB), {8, 8, 2}},
  };
  for (const Case& c : cases) {
    auto s = size_thumbnail_pool(c.override_value, SystemFigures{c.processors, c.memory});
    EXPECT_EQ(s.pool_size, c.expected.pool_size) << c.processors;
    EXPECT_EQ(s.worker_limit, c.expected.worker_limit) << c.processors;
    EXPECT_EQ(s.video_slots, c.expected.video_slots) << c.processors;
  }
}

TEST(ThumbnailWorkerLimit, AcceptsOneToThePoolSize) {
  auto builder = make_thumbnail_builder({}, 4, 2, {});
  auto zero = set_thumbnail_worker_limit(*builder, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "worker limit must be between 1 and 4");
  EXPECT_FALSE(set_thumbnail_worker_limit(*builder, 5));
  EXPECT_EQ(thumbnail_worker_limit(*builder), 2u);
  EXPECT_TRUE(set_thumbnail_worker_limit(*builder, 4));
  EXPECT_EQ(thumbnail_worker_limit(*builder), 4u);
}

// Runs the monitor over scripted checks; records the worker limit as it stood after each check.
struct MonitorRun {
  std::vector<std::uint64_t> limits;
  std::uint64_t memory_worker_limit = 0;
};

MonitorRun run_monitor(std::uint64_t pool, std::uint64_t initial, std::deque<SystemFigures> script,
                       bool throttle = false, bool active = false) {
  auto builder = make_thumbnail_builder({}, pool, initial, {});
  ResourceMonitorShared shared;
  shared.interactive_throttle = throttle;
  shared.interactive_active->store(active);
  FakeClock clock;
  MonitorRun run;
  bool first = true;
  const auto start = clock.now();
  int checks = 0;
  auto figures = [&]() -> SystemFigures {
    ++checks;
    // Each check comes 5 s after the previous one.
    EXPECT_EQ(clock.now() - start, std::chrono::seconds(5) * checks);
    // The limit read here is the one left by the previous check, so the first call has nothing to
    // record. The extra call on an empty script records the last result and then ends the loop.
    if (!first) run.limits.push_back(thumbnail_worker_limit(*builder));
    first = false;
    if (script.empty()) {
      shared.stop->store(true);
      return SystemFigures{64, std::nullopt};
    }
    SystemFigures f = script.front();
    script.pop_front();
    return f;
  };
  resource_monitor_loop(shared, *builder, pool, initial, figures, clock);
  run.memory_worker_limit = shared.memory_worker_limit->load();
  return run;
}

SystemFigures wants(std::uint64_t workers) {
  // 64 processors, and memory for exactly `workers` workers above a 2 GiB reserve of 16 GiB.
  return SystemFigures{64, mem(16 * 1024 * MiB, 2048 * MiB + workers * 512 * MiB)};
}

TEST(ResourceMonitor, LowersOnTheSecondCheckInARow) {
  auto run = run_monitor(16, 6, {wants(4), wants(4)});
  EXPECT_EQ(run.limits, (std::vector<std::uint64_t>{6, 4}));
  // One check that does not ask for less clears the count: 4, 6, 4, 8 has no two low checks in a
  // row, so 6 holds until the closing pair of 4s.
  auto cancelled = run_monitor(16, 6, {wants(4), wants(6), wants(4), wants(8), wants(4), wants(4)});
  EXPECT_EQ(cancelled.limits, (std::vector<std::uint64_t>{6, 6, 6, 6, 6, 4}));
}

TEST(ResourceMonitor, LowMemoryAppliesOneAtOnce) {
  auto run = run_monitor(16, 6, {SystemFigures{64, mem(16 * 1024 * MiB, 900 * MiB)}});
  EXPECT_EQ(run.limits, (std::vector<std::uint64_t>{1}));
}

TEST(ResourceMonitor, RaisesByOneAfterThreeChecks) {
  std::deque<SystemFigures> script(9, wants(10));
  auto run = run_monitor(16, 4, script);
  // The count starts again after each step, so nine checks that want 10 lift 4 only to 7.
  EXPECT_EQ(run.limits, (std::vector<std::uint64_t>{4, 4, 5, 5, 5, 6, 6, 6, 7}));
}

TEST(ResourceMonitor, FailedMemoryQueryLeavesTheProcessorTarget) {
  // 8 processors: target 6; without memory figures a lower target always takes two checks.
  auto run = run_monitor(16, 10, {SystemFigures{8, std::nullopt}, SystemFigures{8, std::nullopt}});
  EXPECT_EQ(run.limits, (std::vector<std::uint64_t>{10, 6}));
}

TEST(ResourceMonitor, InteractiveThrottleCapsTheLimitAtTwelve) {
  std::deque<SystemFigures> script(3, wants(64));
  auto run = run_monitor(16, 15, script, true, true);
  // Memory and processors allow the whole pool of 16, so the third check raises the uncapped
  // figure from 15 to 16. The builder is given 12 instead, and memory_worker_limit keeps the 16.
  EXPECT_EQ(run.limits, (std::vector<std::uint64_t>{15, 15, 12}));
  EXPECT_EQ(run.memory_worker_limit, 16u);
}

}  // namespace
}  // namespace torvel
