// Multi-producer, single-consumer channels between threads.
//
// make_channel<T>() is unbounded; make_bounded_channel<T>(n) holds at most n messages and send()
// blocks while it is full. Senders are copyable; the channel counts the live ones, so the receiver
// learns "all senders gone" (RecvError::Disconnected) once the last one is destroyed and every
// queued message has been taken. When the receiver is destroyed, send() fails with
// kClosedChannelText and hands the message back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "library/core/result.h"

namespace torvel {

inline constexpr const char* kClosedChannelText = "sending on a closed channel";

enum class RecvError {
  Empty,         // try_recv only: nothing queued right now
  Timeout,       // recv_for only: nothing arrived in time
  Disconnected,  // every sender is gone and the queue is empty
};

// A failed send: the receiver is gone. The message comes back to the caller.
template <class T>
struct SendError {
  T value;
  const char* text() const { return kClosedChannelText; }
};

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> queue;
  std::optional<std::size_t> capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel_state(std::optional<std::size_t> capacity);

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard<std::mutex> lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues one message; on a bounded channel waits while it is full. Fails only when the
  // receiver has been destroyed.
  Result<void, SendError<T>> send(T value) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->capacity) {
      state_->writable.wait(lock,
                            [&] { return !state_->receiver_alive || state_->queue.size() < *state_->capacity; });
    }
    if (!state_->receiver_alive) return tl::make_unexpected(SendError<T>{std::move(value)});
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return {};
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel_state(std::optional<std::size_t>);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for the next message; Disconnected once all senders are gone and nothing is queued.
  Result<T, RecvError> recv() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock);
  }

  // Waits at most `timeout` for the next message.
  template <class Rep, class Period>
  Result<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    bool ready =
        state_->readable.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (!ready) return tl::make_unexpected(RecvError::Timeout);
    return take(lock);
  }

  // Takes a queued message without waiting.
  Result<T, RecvError> try_recv() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->queue.empty()) {
      return tl::make_unexpected(state_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
    }
    return take(lock);
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel_state(std::optional<std::size_t>);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  Result<T, RecvError> take(std::unique_lock<std::mutex>& lock) {
    if (state_->queue.empty()) return tl::make_unexpected(RecvError::Disconnected);
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    lock.unlock();
    state_->writable.notify_one();
    return value;
  }
  void close() {
    if (!state_) return;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->receiver_alive = false;
      state_->queue.clear();
    }
    state_->writable.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel_state(std::optional<std::size_t> capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

// An unbounded channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  return make_channel_state<T>(std::nullopt);
}

// A channel that holds at most `capacity` (at least 1) messages.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_bounded_channel(std::size_t capacity) {
  return make_channel_state<T>(capacity == 0 ? 1 : capacity);
}

}  // namespace torvel
