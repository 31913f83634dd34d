// The reader of ISO base media boxes (HEIF, CR3, MP4, MOV, 3GP) over a ByteSource: box headers with
// 32- and 64-bit sizes, size 0 (to the end of the parent) and uuid types, each checked against its
// parent before it is entered (so nesting ends with the bytes), with a cap on the boxes visited.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "indexer/files/byte_source.h"

namespace torvel {

// The boxes (or Matroska elements) one walk of a file visits at most.
inline constexpr int kMaxBoxes = 20000;
// The largest box whose payload is read whole (meta, iinf, iloc, keys, ilst, udta and their kind).
inline constexpr std::uint64_t kMaxSmallBox = 1u << 20;

struct Box {
  std::array<char, 4> type{};
  std::uint64_t start = 0;    // of the header
  std::uint64_t payload = 0;  // first byte after the header
  std::uint64_t end = 0;
  bool is(const char* t) const { return std::memcmp(type.data(), t, 4) == 0; }
};

// Reads the boxes of `src`; every header read counts against kMaxBoxes, after which nothing more is
// found. `src` must outlive the reader.
struct BoxReader {
  const ByteSource& src;
  int boxes = 0;

  // The box whose header starts at `pos`, when it fits in [pos, end).
  std::optional<Box> header(std::uint64_t pos, std::uint64_t end);
  // Calls `fn` for each box in [begin, end), until `fn` returns false or a header does not fit.
  void each(std::uint64_t begin, std::uint64_t end, const std::function<bool(const Box&)>& fn);
  // The first box of `type` in [begin, end).
  std::optional<Box> child(std::uint64_t begin, std::uint64_t end, const char* type);
  // The box reached by entering, from [begin, end), the first box of each of `types` in turn.
  std::optional<Box> path(std::uint64_t begin, std::uint64_t end, std::initializer_list<const char*> types);
};

// A whole small box's payload in memory, with a cursor whose reads fail past the end: after the first
// read that does not fit, `ok` is false and every read gives 0.
struct BoxCursor {
  std::vector<std::uint8_t> data;
  std::size_t pos = 0;
  bool ok = true;
  bool need(std::size_t n);
  // A big-endian unsigned value of `n` bytes (0 to 8); 0 bytes read as 0.
  std::uint64_t be(unsigned n);
  void skip(std::size_t n);
};

// The payload of `box`; nothing when it cannot be read or is larger than kMaxSmallBox.
std::optional<BoxCursor> load_box(const ByteSource& src, const Box& box);

}  // namespace torvel
