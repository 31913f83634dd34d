// An optional value kept out of line: one pointer wide while empty, a heap copy of the value once
// set. For records that exist in very large numbers and carry a rarely used, bulky member (the
// scan holds one file record per file of a root, and only duplicates fill their duplicate fields).
// Copies are deep, so two records never share a value; the interface is the part of
// std::optional that such records use.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace torvel {

template <class T>
class BoxedOptional {
 public:
  BoxedOptional() = default;
  BoxedOptional(std::nullopt_t) {}
  template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                  !std::is_same_v<std::decay_t<U>, BoxedOptional>>>
  BoxedOptional(U&& value) : value_(std::make_unique<T>(std::forward<U>(value))) {}
  BoxedOptional(const std::optional<T>& value) {
    if (value) value_ = std::make_unique<T>(*value);
  }
  BoxedOptional(const BoxedOptional& other)
      : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  BoxedOptional(BoxedOptional&&) noexcept = default;
  BoxedOptional& operator=(const BoxedOptional& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  BoxedOptional& operator=(BoxedOptional&&) noexcept = default;
  BoxedOptional& operator=(std::nullopt_t) {
    value_.reset();
    return *this;
  }

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }
  void reset() { value_.reset(); }

  // The value as a std::optional, for callers that take one.
  std::optional<T> to_optional() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }
  operator std::optional<T>() const { return to_optional(); }

  friend bool operator==(const BoxedOptional& a, const BoxedOptional& b) {
    if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
    return *a.value_ == *b.value_;
  }
  friend bool operator==(const BoxedOptional& a, std::nullopt_t) { return !a.value_; }
  friend bool operator==(const BoxedOptional& a, const T& b) { return a.value_ && *a.value_ == b; }
  friend bool operator==(const BoxedOptional& a, const std::optional<T>& b) { return a.to_optional() == b; }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace torvel
