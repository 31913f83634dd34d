// Hang guard for tests of readers handed a FIFO: a reader that blocks opening or reading it must
// fail the test, not hang the suite.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <utility>

namespace torvel::testing {

// Runs `call` on its own thread and answers whether it returned within a generous deadline. When
// it did not, the FIFO's writing end is opened and closed until the call comes back (a blocked
// open then returns and reads see the end of file), so the test fails instead of hanging. The
// deadline only catches a hang; it proves no timing.
template <class Call>
bool returns_without_blocking(const std::filesystem::path& fifo, Call&& call) {
  std::packaged_task<void()> task(std::forward<Call>(call));
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  const bool in_time = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  runner.join();
  return in_time;
}

}  // namespace torvel::testing
