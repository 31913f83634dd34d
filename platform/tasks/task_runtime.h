// The asynchronous runtime of task commands: task threads on which a command's task runs, and the
// blocking pool to which a task moves its database and file work. A task waits for its blocking
// work on its own task thread, so the main thread never waits for either. Results travel back by
// the task answering its reply handle; work that must touch the main thread is posted with
// Shell::post_to_main.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

#include "platform/tasks/thread_pool.h"

namespace torvel {

// The runtime's texts for blocking work that ended without a result.
inline constexpr const char* kBlockingPanicText = "blocking task panicked";
inline constexpr const char* kBlockingCancelledText = "blocking task was cancelled";

class TaskRuntime {
 public:
  // Sizes of zero take the defaults: one task thread per processor (at least 4) and 16
  // blocking threads.
  explicit TaskRuntime(std::size_t task_threads = 0, std::size_t blocking_threads = 0);
  ~TaskRuntime();

  // Starts a task. It is never awaited and has no time limit. False once the runtime has shut
  // down (the task is dropped unrun).
  bool spawn(std::function<void()> task);

  // Starts `work` on the blocking pool without waiting for it (a URL scheme's request, which
  // answers its own responder). False once the runtime has shut down (the work is dropped unrun,
  // its captures destroyed).
  bool spawn_blocking(std::function<void()> work);

  // Runs `work` on the blocking pool and waits for its result. Fails with kBlockingPanicText
  // (followed by ": " and the exception's text when it has one) when the work threw, and with
  // kBlockingCancelledText when it was dropped unrun because the runtime shut down. Call it from
  // a task thread, never from a blocking-pool thread.
  template <class F>
  auto run_blocking(F work) -> tl::expected<std::invoke_result_t<F&>, std::string>;

  // Ends the blocking pool first (queued work is cancelled, which releases waiting tasks), then
  // the task threads. Queued tasks are dropped unrun.
  void shutdown();

 private:
  ThreadPool tasks_;
  ThreadPool blocking_;
};

template <class F>
auto TaskRuntime::run_blocking(F work) -> tl::expected<std::invoke_result_t<F&>, std::string> {
  using T = std::invoke_result_t<F&>;
  using Out = tl::expected<T, std::string>;
  auto promise = std::make_shared<std::promise<Out>>();
  std::future<Out> future = promise->get_future();
  bool posted = blocking_.post([promise, work = std::move(work)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        work();
        promise->set_value(Out());
      } else {
        promise->set_value(Out(work()));
      }
    } catch (const std::exception& e) {
      promise->set_value(tl::make_unexpected(std::string(kBlockingPanicText) + ": " + e.what()));
    } catch (...) {
      promise->set_value(tl::make_unexpected(std::string(kBlockingPanicText)));
    }
  });
  if (!posted) return tl::make_unexpected(std::string(kBlockingCancelledText));
  promise.reset();  // only the job holds it now, so a dropped job breaks the promise
  try {
    return future.get();
  } catch (const std::future_error&) {
    return tl::make_unexpected(std::string(kBlockingCancelledText));
  }
}

}  // namespace torvel
