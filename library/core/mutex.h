// A mutex that owns its data and remembers failures: when a guard is destroyed while an exception
// unwinds the stack, the holder failed half-way and the data may be inconsistent, so the lock is
// marked poisoned for good. Later lock() calls report Poisoned, and each caller turns that into the
// text its own operation names ("library database writer lock was poisoned", "scan lock poisoned",
// "poisoned lock: another task failed inside", ...). Locks that are meant to ignore poisoning use
// lock_ignoring_poison() or a plain std::mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "library/core/result.h"

namespace torvel {

// The error of locking a poisoned Mutex.
struct Poisoned {};

// The text most state locks report when poisoned.
inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

// Thrown by a thread body that finds a lock it needs poisoned and cannot go on: the named thread
// records it as its panic. Its text is kPoisonedLockText.
struct PoisonedLockError : std::runtime_error {
  PoisonedLockError() : std::runtime_error(kPoisonedLockText) {}
};

template <class T>
class Mutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          unwinding_at_start_(other.unwinding_at_start_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > unwinding_at_start_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

    // The held std::unique_lock, for waiting on a condition variable with this lock.
    std::unique_lock<std::mutex>& native() { return lock_; }

    // Marks the lock poisoned as if the holder had failed (used where a failure is detected
    // without an exception).
    void poison() { owner_->poisoned_.store(true, std::memory_order_release); }

   private:
    friend class Mutex;
    Guard(Mutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), unwinding_at_start_(std::uncaught_exceptions()) {}
    Mutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_at_start_;
  };

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Blocks until the lock is held. A poisoned lock is taken and released at once, and the
  // caller gets Poisoned without touching the data.
  Result<Guard, Poisoned> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) return tl::make_unexpected(Poisoned{});
    return Guard(this, std::move(lock));
  }

  // Takes the lock only when it is free at once; nullopt when another thread holds it.
  std::optional<Result<Guard, Poisoned>> try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    if (poisoned_.load(std::memory_order_acquire)) {
      return Result<Guard, Poisoned>(tl::make_unexpected(Poisoned{}));
    }
    return Result<Guard, Poisoned>(Guard(this, std::move(lock)));
  }

  // Takes the lock whether or not it is poisoned, for the few locks meant to ignore poisoning.
  Guard lock_ignoring_poison() { return Guard(this, std::unique_lock<std::mutex>(mutex_)); }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace torvel
