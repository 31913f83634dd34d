// Named background threads. The body runs inside a catch-all: an exception that escapes it is a
// panic of that thread, recorded and reported by join() as "<name> panicked", never a crash of the
// process. The registry of the application's threads and the shutdown join them by name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "library/core/result.h"

namespace torvel {

class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&&) noexcept;
  ~NamedThread();  // joins a thread that was never joined

  const std::string& name() const { return name_; }
  bool joinable() const { return thread_.joinable(); }
  // True once the body has returned or panicked.
  bool finished() const;

  // Waits for the body. Fails with "<name> panicked" when it threw; the panic's own text is
  // written to standard error as it happens. Joining twice, or a thread never started, is Ok.
  Status<> join();

 private:
  friend NamedThread spawn_named(std::string name, std::function<void()> body);
  struct Outcome;
  std::string name_;
  std::shared_ptr<Outcome> outcome_;
  std::thread thread_;
};

// Starts `body` on a new thread called `name` (the first 15 bytes become the OS thread name).
NamedThread spawn_named(std::string name, std::function<void()> body);

// Runs `body` and catches whatever escapes it, writing "[<tag>] <what> panicked: <text>" (or
// without ": <text>" when the exception has none) to standard error. False when it threw. The
// catch-all of named threads and of the loops that must outlive one failed job.
bool run_catching_panic(std::string_view tag, std::string_view what, const std::function<void()>& body);

}  // namespace torvel
