// The fixed thread pool: one FIFO queue under one mutex; idle threads watch the queue for a while,
// then wait on one condition variable.
#include "platform/tasks/thread_pool.h"

#include <algorithm>
#include <thread>

namespace torvel {

namespace {

// How long an idle thread watches the queue: rounds of pauses, each round ending with a yield so
// that on a busy machine a watcher hands its processor to whoever has work. About 50 to 200
// microseconds on current x86 processors, well above the round trip of a short job.
constexpr int kWatchRounds = 64;
constexpr int kPausesPerRound = 64;

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

ThreadPool::ThreadPool(std::string name, std::size_t threads) : name_(std::move(name)) {
  if (threads == 0) threads = 1;
  // More watchers than processors would only take turns on them.
  most_watching_ = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, threads);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.push_back(spawn_named(name_, [this] { run(); }));
  }
}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::post(std::function<void()> job) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_.load(std::memory_order_relaxed)) return false;
    queue_.push_back(std::move(job));
    queued_.store(queue_.size(), std::memory_order_relaxed);
    // Each watcher takes one job, under this lock, before it could sleep; only the jobs beyond
    // them need a sleeper.
    wake = sleeping_ > 0 && queue_.size() > watching_.load(std::memory_order_relaxed);
  }
  if (wake) wake_.notify_one();
  return true;
}

void ThreadPool::shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true, std::memory_order_relaxed);
    dropped.swap(queue_);
    queued_.store(0, std::memory_order_relaxed);
  }
  wake_.notify_all();
  // Destroyed outside the lock: a dropped job's captures may post elsewhere or answer a reply.
  dropped.clear();
  // run() catches every job's failure, so a join has no panic to report.
  for (NamedThread& t : threads_) (void)t.join();
}

bool ThreadPool::watch_for_job() {
  for (int round = 0; round < kWatchRounds; ++round) {
    for (int i = 0; i < kPausesPerRound; ++i) {
      if (queued_.load(std::memory_order_relaxed) != 0 || stopping_.load(std::memory_order_relaxed)) return true;
      cpu_pause();
    }
    std::this_thread::yield();
  }
  return false;
}

void ThreadPool::run() {
  for (;;) {
    std::function<void()> job;
    // The count may pass the limit by a thread or two when several finish at once; it only
    // bounds the processors spent watching.
    const bool watch = watching_.load(std::memory_order_relaxed) < most_watching_;
    if (watch) {
      watching_.fetch_add(1, std::memory_order_relaxed);
      (void)watch_for_job();
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Leaving the watchers under the lock is what lets post() skip the wake-up (see the header).
      if (watch) watching_.fetch_sub(1, std::memory_order_relaxed);
      while (queue_.empty() && !stopping_.load(std::memory_order_relaxed)) {
        ++sleeping_;
        wake_.wait(lock);
        --sleeping_;
      }
      if (queue_.empty()) return;  // stopping, nothing left
      job = std::move(queue_.front());
      queue_.pop_front();
      queued_.store(queue_.size(), std::memory_order_relaxed);
    }
    (void)run_catching_panic(name_, "job", job);
  }
}

}  // namespace torvel
