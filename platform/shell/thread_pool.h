// A fixed pool of worker threads taking jobs in the order they were posted. It backs the task
// runtime of the shell (task threads and the blocking pool). The threads are the core's named
// threads; a job that throws is a panic of that job only: it is written to standard error and the
// thread takes the next job.
#pragma once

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
  bool post(std::function<void()> job);

  // Stops taking jobs: running jobs finish, queued ones are dropped unrun (their captures are
  // destroyed), and every thread is joined. Must not be called from a thread of this pool.
  // Idempotent.
  void shutdown();

  std::size_t size() const { return threads_.size(); }

 private:
  void run();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<NamedThread> threads_;
};

}  // namespace torvel
