// Named threads with panic capture.
#include "library/core/thread.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <exception>

namespace torvel {

// Runs a body on a thread of its own and turns an exception that escapes it into an error value.
// spawn_named creates an Outcome shared by the handle and the thread; the thread sets panicked if
// the body threw, then finished, and join() reads panicked after the thread has ended. As the
// flags sit behind a shared_ptr, the handle can be moved while the body runs.
struct NamedThread::Outcome {
  std::atomic<bool> finished{false};
  std::atomic<bool> panicked{false};
};

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    (void)join();
    // The old thread had to be joined first: assigning over a joinable std::thread ends the
    // process.
    name_ = std::move(other.name_);
    outcome_ = std::move(other.outcome_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

NamedThread::~NamedThread() { (void)join(); }

bool NamedThread::finished() const { return !outcome_ || outcome_->finished.load(std::memory_order_acquire); }

Status<> NamedThread::join() {
  if (thread_.joinable()) thread_.join();
  // exchange clears the flag, so one panic is reported by one join() and the next returns Ok.
  if (outcome_ && outcome_->panicked.exchange(false)) return Err(name_ + " panicked");
  return Ok();
}

bool run_catching_panic(std::string_view tag, std::string_view what, const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[%.*s] %.*s panicked: %s\n", int(tag.size()), tag.data(), int(what.size()), what.data(),
                 e.what());
  } catch (...) {
    std::fprintf(stderr, "[%.*s] %.*s panicked\n", int(tag.size()), tag.data(), int(what.size()), what.data());
  }
  return false;
}

NamedThread spawn_named(std::string name, std::function<void()> body) {
  NamedThread t;
  t.name_ = name;
  t.outcome_ = std::make_shared<NamedThread::Outcome>();
  auto outcome = t.outcome_;
  t.thread_ = std::thread([name = std::move(name), body = std::move(body), outcome]() {
    // Linux refuses a thread name longer than 15 bytes plus the terminator, so a longer one is
    // cut.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    if (!run_catching_panic("thread", name, body)) outcome->panicked.store(true);
    // Pairs with the acquire load in finished(): whoever sees true also sees the final value of
    // panicked.
    outcome->finished.store(true, std::memory_order_release);
  });
  return t;
}

}  // namespace torvel
