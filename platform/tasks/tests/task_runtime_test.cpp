// The thread pool and the task runtime.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tasks/task_runtime.h"
#include "platform/tasks/thread_pool.h"

namespace torvel {
namespace {

// The pool's threads are the core's named threads: the OS name is the pool's (cut to 15 bytes),
// and a job that throws is reported under that name while its thread goes on to the next job.
TEST(ThreadPool, ThreadsCarryThePoolNameAndOutliveAThrowingJob) {
  ThreadPool pool("torvel-blocking-pool", 1);
  std::promise<std::string> name;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(pool.post([] { throw std::runtime_error("disk gone"); }));
  ASSERT_TRUE(pool.post([&] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name.set_value(buffer);
  }));
  EXPECT_EQ(name.get_future().get(), "torvel-blocking");
  pool.shutdown();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[torvel-blocking-pool] job panicked: disk gone\n");
  EXPECT_FALSE(pool.post([] {}));
}

// A post must wake a sleeping thread whenever the watching threads cannot take every queued job:
// each round's jobs wait for one another, so they finish only if all of them run at once. Over the
// rounds the posts find the threads still watching the queue, gone to sleep, or between the two; a
// missed wake-up hangs the test.
TEST(ThreadPool, JobsPostedTogetherRunSideBySide) {
  constexpr int kThreads = 4;
  ThreadPool pool("side-by-side", kThreads);
  for (int round = 0; round < 200; ++round) {
    std::latch all_started(kThreads);
    std::latch all_done(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_TRUE(pool.post([&] {
        all_started.arrive_and_wait();
        all_done.count_down();
      }));
    }
    all_done.wait();
  }
}

// Jobs posted at once from several threads, this pool's own included, each run exactly once.
TEST(ThreadPool, JobsFromManyPostersRunExactlyOnce) {
  constexpr int kPosters = 6, kPerPoster = 2000;
  ThreadPool pool("many-posters", 3);
  std::vector<std::atomic<int>> runs(kPosters * kPerPoster * 2);
  std::latch done(kPosters * kPerPoster * 2);
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPerPoster; ++i) {
        const int id = (p * kPerPoster + i) * 2;
        // Each job posts a follow-up from the pool's own thread.
        ASSERT_TRUE(pool.post([&, id] {
          runs[id].fetch_add(1);
          done.count_down();
          EXPECT_TRUE(pool.post([&, id] {
            runs[id + 1].fetch_add(1);
            done.count_down();
          }));
        }));
      }
    });
  }
  for (std::thread& t : posters) t.join();
  done.wait();
  pool.shutdown();
  EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& n) { return n.load() == 1; }));
}

TEST(TaskRuntime, BlockingWorkGivesItsValueOrTheRuntimeText) {
  TaskRuntime runtime(2, 2);
  std::promise<std::vector<std::string>> done;
  auto f = done.get_future();
  runtime.spawn([&] {
    std::vector<std::string> out;
    auto value = runtime.run_blocking([] { return 41 + 1; });
    out.push_back(value ? std::to_string(*value) : value.error());
    auto thrown = runtime.run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    out.push_back(thrown ? "value" : thrown.error());
    auto unnamed = runtime.run_blocking([] { throw 7; });
    out.push_back(unnamed ? "value" : unnamed.error());
    done.set_value(out);
  });
  EXPECT_EQ(f.get(),
            (std::vector<std::string>{"42", "blocking task panicked: disk gone", "blocking task panicked"}));
}

TEST(TaskRuntime, WorkDroppedByShutdownIsCancelled) {
  TaskRuntime runtime(1, 1);
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Occupies the only blocking thread until released.
  std::thread first([&] {
    auto r = runtime.run_blocking([&] {
      started.set_value();
      released.wait();
    });
    EXPECT_TRUE(r.has_value());
  });
  started.get_future().wait();
  // Whether this item is queued before the shutdown drops the queue or posted after it, it
  // never runs: the only blocking thread stays busy until the answer is in.
  std::promise<std::string> second;
  std::thread waiter([&] {
    auto r = runtime.run_blocking([] { return 1; });
    second.set_value(r ? "value" : r.error());
  });
  std::thread stopper([&] { runtime.shutdown(); });
  EXPECT_EQ(second.get_future().get(), kBlockingCancelledText);
  release.set_value();
  first.join();
  waiter.join();
  stopper.join();
  EXPECT_FALSE(runtime.spawn([] {}));
}

}  // namespace
}  // namespace torvel
