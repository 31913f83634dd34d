// The ISO base media box reader. It trusts no size: a header that runs past its parent ends the walk
// of that parent, and so does the box cap, so a damaged or hostile file ends with what was found.
#include "indexer/bmff/box_reader.h"

namespace torvel {

std::optional<Box> BoxReader::header(std::uint64_t pos, std::uint64_t end) {
  // Callers must pass pos <= end, since the unsigned subtraction would wrap otherwise. The count
  // belongs to the reader, so repeated lookups over the same boxes use up the same cap.
  if (end - pos < 8 || ++boxes > kMaxBoxes) return std::nullopt;
  std::array<std::uint8_t, 16> h;
  if (!src.read(pos, std::span(h).first(8))) return std::nullopt;
  Box b;
  std::memcpy(b.type.data(), h.data() + 4, 4);
  b.start = pos;
  std::uint64_t size = load_be32(h.data());
  std::uint64_t hlen = 8;
  if (size == 1) {
    if (end - pos < 16 || !src.read(pos + 8, std::span(h).subspan(8, 8))) return std::nullopt;
    size = load_be64(h.data() + 8);
    hlen = 16;
  } else if (size == 0) {
    size = end - pos;
  }
  // Comparing with end - pos instead of adding size to pos keeps a huge 64-bit size from wrapping.
  // A size below the header length is refused, so b.end is at least 8 past pos and a walk must
  // advance.
  if (size < hlen || size > end - pos) return std::nullopt;
  // The 16-byte extended type of a uuid box counts as header, so it lies just before payload.
  if (b.is("uuid")) hlen += 16;
  if (hlen > size) return std::nullopt;
  b.payload = pos + hlen;
  b.end = pos + size;
  return b;
}

void BoxReader::each(std::uint64_t begin, std::uint64_t end, const std::function<bool(const Box&)>& fn) {
  std::uint64_t pos = begin;
  while (pos < end) {
    auto b = header(pos, end);
    if (!b || !fn(*b)) return;
    pos = b->end;
  }
}

std::optional<Box> BoxReader::child(std::uint64_t begin, std::uint64_t end, const char* type) {
  std::optional<Box> found;
  each(begin, end, [&](const Box& b) {
    if (!b.is(type)) return true;
    found = b;
    return false;
  });
  return found;
}

std::optional<Box> BoxReader::path(std::uint64_t begin, std::uint64_t end,
                                   std::initializer_list<const char*> types) {
  std::optional<Box> at;
  for (const char* t : types) {
    at = child(begin, end, t);
    if (!at) return std::nullopt;
    begin = at->payload;
    end = at->end;
  }
  return at;
}

bool BoxCursor::need(std::size_t n) {
  // pos stays within data.size(), so the subtraction cannot wrap. Once ok is false it stays false,
  // which lets callers read several fields and check once.
  if (!ok || data.size() - pos < n) ok = false;
  return ok;
}

std::uint64_t BoxCursor::be(unsigned n) {
  // A zero-width field succeeds without touching the cursor; iloc uses this for the fields it
  // leaves out.
  if (n == 0) return 0;
  if (!need(n)) return 0;
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 8 | data[pos + i];
  pos += n;
  return v;
}

void BoxCursor::skip(std::size_t n) {
  if (need(n)) pos += n;
}

std::optional<BoxCursor> load_box(const ByteSource& src, const Box& box) {
  auto bytes = src.read_vector(box.payload, box.end - box.payload, kMaxSmallBox);
  if (!bytes) return std::nullopt;
  return BoxCursor{std::move(*bytes)};
}

}  // namespace torvel
