/*
 * Runs the budget formula over a table of invented machines, each row pairing a probe and a
 * request with the worker count it must give. The second test probes the host it runs on, whose
 * figures vary, so it asks for lower bounds instead of exact values and passes the live probe on
 * to the formula.
 */
#include "indexer/io_budget/worker_budget.h"

#include <gtest/gtest.h>

namespace torvel {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

TEST(WorkerBudget, Table) {
  struct Case {
    const char* what;
    SystemProbe probe;
    std::uint64_t requested;
    std::uint64_t expected;
  };
  // In the total/8 row, 32 GiB sets 4 GiB aside; the 1 GiB left over holds 16 workers of 64 MiB,
  // and the processor limit of 16 - 2 then lowers the answer to 14.
  const Case cases[] = {
      {"processor limit", {true, 16 * kGiB, 10 * kGiB, 8}, 8, 6},
      {"reserve of 1 GiB", {true, 8 * kGiB, 3 * kGiB / 2, 16}, 16, 8},
      {"reserve of total/8", {true, 32 * kGiB, 5 * kGiB, 16}, 16, 14},
      {"exactly 1 GiB available", {true, 16 * kGiB, kGiB, 16}, 16, 1},
      {"900 MiB available", {true, 16 * kGiB, 900 * kMiB, 64}, 64, 1},
      {"two processors", {true, 16 * kGiB, 10 * kGiB, 2}, 8, 1},
      {"one processor", {true, 16 * kGiB, 10 * kGiB, 1}, 8, 1},
      {"three processors", {true, 16 * kGiB, 10 * kGiB, 3}, 8, 1},
      {"failed memory query", {false, 0, 0, 12}, 12, 10},
      {"available above total", {true, 4 * kGiB, 5 * kGiB, 12}, 12, 10},
      {"total of 0", {true, 0, 5 * kGiB, 12}, 12, 10},
      {"64 processors, ample memory", {true, 1024 * kGiB, 900 * kGiB, 64}, 64, 62},
      {"request of 0", {true, 16 * kGiB, 10 * kGiB, 8}, 0, 1},
      {"request below the limits", {true, 16 * kGiB, 10 * kGiB, 8}, 3, 3},
      {"available just above the reserve", {true, 8 * kGiB, kGiB + 1, 16}, 16, 1},
      {"largest figures",
       {true, UINT64_MAX, UINT64_MAX, UINT64_MAX},
       UINT64_MAX,
       (UINT64_MAX - UINT64_MAX / 8) / (64 * kMiB)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(worker_budget(c.probe, c.requested), c.expected) << c.what;
  }
}

TEST(WorkerBudget, ProbeOfThisMachineIsSound) {
  SystemProbe probe = probe_system();
  EXPECT_GE(probe.cpu_count, 1u);
  if (probe.memory_known) {
    EXPECT_GT(probe.total_phys, 0u);
  }
  EXPECT_GE(worker_budget(probe, probe.cpu_count), 1u);
}

}  // namespace
}  // namespace torvel
