// The tagging's shared state: the polled status's form, the job count, and the stop request.
#include "app/auto_tags/auto_tag_state.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "library/i18n/i18n.h"

namespace torvel {
namespace {

using namespace std::chrono_literals;

// Checks the tagging state without starting a worker: the status as JSON text, the count of active
// jobs with the condition variable that announces changes to it, and the message and stop request
// behind their own locks. The later two tests each change a fresh state through the helpers and
// read it back with lock_ignoring_poison, which still gives access once the test has poisoned a
// lock.
TEST(AutoTagRunStatus, SerialisesItsMembersInTheirFixedOrder) {
  EXPECT_EQ(auto_tag_status_json(AutoTagRunStatus{}),
            R"({"ready":false,"preparing":false,"running":false,"queued":false,"done":0,"total":0,"failed":0,)"
            R"("current_file":null,"message":null,"device":null})");
  AutoTagRunStatus busy{true, false, true, true, 3, 4294967295u, 1, "a \"b\".jpg", "写真を解析しています", "cuda"};
  EXPECT_EQ(
      auto_tag_status_json(busy),
      R"({"ready":true,"preparing":false,"running":true,"queued":true,"done":3,"total":4294967295,"failed":1,)"
      R"("current_file":"a \"b\".jpg","message":"写真を解析しています","device":"cuda"})");
}

TEST(AutoTagJobs, TheCountNeverLeavesItsRangeAndEveryEndWakesTheWaiters) {
  AutoTagState tags;
  // The outcome doesn't depend on which thread runs first: a waiter that locks before the job
  // begins or after it ends finds 0 and returns, and one that sees 1 sleeps until the job's end
  // notifies it.
  std::thread waiter([&] {
    auto jobs = tags.active_jobs.lock_ignoring_poison();
    tags.jobs_changed.wait(jobs.native(), [&] { return *jobs == 0; });
  });
  { AutoTagJob job(tags); }
  waiter.join();
  // An end at 0 stays at 0 and still wakes.
  auto_tag_job_end(tags);
  EXPECT_EQ(*tags.active_jobs.lock_ignoring_poison(), 0u);
  *tags.active_jobs.lock_ignoring_poison() = std::numeric_limits<std::uint64_t>::max();
  // Saturates at the top: one more would wrap to 0 and tell waiters that no job is running.
  begin_auto_tag_job(tags);
  EXPECT_EQ(*tags.active_jobs.lock_ignoring_poison(), std::numeric_limits<std::uint64_t>::max());

  // A job that unwinds is counted out too, also with the job lock poisoned.
  *tags.active_jobs.lock_ignoring_poison() = 0;
  tags.active_jobs.lock()->poison();
  try {
    AutoTagJob job(tags);
    EXPECT_EQ(*tags.active_jobs.lock_ignoring_poison(), 1u);
    throw std::runtime_error("job failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(*tags.active_jobs.lock_ignoring_poison(), 0u);
}

TEST(AutoTagState, PoisonedLocksDropTheMessageButNotTheStopRequest) {
  AutoTagState tags;
  set_auto_tag_message(tags, "first");
  EXPECT_EQ(tags.status.lock_ignoring_poison()->message, "first");
  // From here on the setter drops its text, so "first" must survive.
  tags.status.lock()->poison();
  set_auto_tag_message(tags, "second");
  EXPECT_EQ(tags.status.lock_ignoring_poison()->message, "first");
  EXPECT_EQ(auto_tag_state_unavailable(), translate_message(current_locale(), "autoTags.stateUnavailable"));

  tags.control.lock()->poison();
  request_auto_tag_stop(tags);
  EXPECT_TRUE(tags.stop_requested.load());
  EXPECT_TRUE(tags.control.lock_ignoring_poison()->shutdown_requested);
}

}  // namespace
}  // namespace torvel
