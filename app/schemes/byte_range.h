// The byte ranges of the media scheme: which part of a file of `total` bytes one Range value asks
// for, as HTTP reads a single range. A value that is not a byte range ("Bytes=0-", "bytes",
// "items=1-2") or that lists several ranges is not honoured: the whole file is the answer, as
// HTTP allows. A range that cannot be satisfied or is malformed is refused (416). A range without
// an end is cut to 8 MiB, so a video element that asks for "bytes=0-" gets the start of the file
// and asks again for what it needs next. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvel {

// Added to the start of a range without an end: at most 8388608 bytes are sent for it.
inline constexpr std::uint64_t kOpenRangeSpan = 8388607;

struct ByteRange {
  enum class Kind {
    Whole,          // no usable Range: the whole file, 200
    Partial,        // bytes first..last, both included, 206
    Unsatisfiable,  // 416
  };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Forms served: "bytes=F-L" (L cut to the last byte), "bytes=F-" (F to F + kOpenRangeSpan, cut to
// the last byte) and "bytes=-N" (the last N bytes, the whole file when N is larger), with blanks
// around the numbers allowed. Refused: F at or beyond the end (every range of an empty file), L
// below F, N of 0, numbers that do not read and a value without "-".
ByteRange choose_byte_range(std::optional<std::string_view> range, std::uint64_t total);

// "bytes F-L/T", the Content-Range of a partial answer.
std::string content_range_text(const ByteRange& range, std::uint64_t total);

// "bytes */T", the Content-Range of a refused range.
std::string unsatisfied_range_text(std::uint64_t total);

}  // namespace torvel
