// A BodySource for shell tests: `size` bytes of a pattern that shows a piece out of place, handed
// out at most `cap` bytes a read, failing at `fail_at` when that is set, and remembering the
// largest read it was asked for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/shell/shell.h"

namespace torvel::shell_test {

inline std::uint8_t pattern_byte(std::uint64_t at) {
  return static_cast<std::uint8_t>((at * 7 + at / 251) & 0xff);
}

inline std::string pattern_text(std::uint64_t size) {
  std::string text(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) text[i] = static_cast<char>(pattern_byte(i));
  return text;
}

class PatternBody : public BodySource {
 public:
  explicit PatternBody(std::uint64_t size, std::uint64_t fail_at = UINT64_MAX) : size_(size), fail_at_(fail_at) {}
  std::uint64_t size() const override { return size_; }
  tl::expected<std::size_t, std::string> read(std::uint8_t* dest, std::size_t capacity) override {
    largest_ask = std::max(largest_ask, capacity);
    if (at_ >= fail_at_) return tl::unexpected(std::string("the disk went away"));
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size_ - at_));
    for (std::size_t i = 0; i < n; ++i) dest[i] = pattern_byte(at_ + i);
    at_ += n;
    return n;
  }
  std::size_t largest_ask = 0;

 private:
  std::uint64_t size_, fail_at_, at_ = 0;
};

}  // namespace torvel::shell_test
