// A fixed pool of worker threads taking jobs in the order they were posted. It backs the task
// runtime of the shell (task threads and the blocking pool). The threads are the core's named
// threads; a job that throws is a panic of that job only: it is written to standard error and the
// thread takes the next job.
//
// Many jobs are short (a stored thumbnail is one indexed SELECT of a few microseconds), so waking a
// sleeping thread for each would cost more than the job. A thread that runs out of work therefore
// watches the queue for a short while before it sleeps, and a post wakes a sleeper only when the
// watching threads are too few for the queued jobs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "library/core/thread.h"

namespace torvel {

class ThreadPool {
 public:
  // Starts `threads` (at least 1) threads; `name` names them and prefixes panic lines.
  ThreadPool(std::string name, std::size_t threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues one job. Returns false, dropping the job unrun, once the pool is shutting down.
  // Any thread, this pool's included; never blocks on a running job.
  bool post(std::function<void()> job);

  // Stops taking jobs: running jobs finish, queued ones are dropped unrun (their captures are
  // destroyed), and every thread is joined. Must not be called from a thread of this pool.
  // Idempotent.
  void shutdown();

  std::size_t size() const { return threads_.size(); }

 private:
  void run();
  // Watches the queue without the lock for a bounded number of rounds; true when a job showed or
  // the pool is stopping.
  bool watch_for_job();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // under mutex_
  // Set under mutex_; the watching threads also read it without the lock, to stop watching.
  std::atomic<bool> stopping_{false};
  std::size_t sleeping_ = 0;  // threads waiting on wake_; under mutex_
  // queue_.size(), for the watching threads, which read it without the lock.
  std::atomic<std::size_t> queued_{0};
  // Threads watching the queue. Leaves zero only under mutex_, so a post that sees a watcher
  // knows that watcher will look at the queue under the lock before it sleeps.
  std::atomic<std::size_t> watching_{0};
  std::size_t most_watching_ = 1;
  std::vector<NamedThread> threads_;
};

}  // namespace torvel
