// UTF-8 well-formedness and the two lossy decodings.
#include "library/core/utf8.h"

namespace torvel {

namespace {
// Validates and repairs UTF-8 on top of one decoder, utf8_step, which reports a code point, a
// length and whether the sequence is well-formed. The length is at least 1 even for bad input,
// which keeps lossy_utf8 moving forward. The two lossy forms differ in how far they go after a bad
// start: lossy_utf8 skips the whole subpart, lossy_utf8_per_byte a single byte.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
}  // namespace

Utf8Step utf8_step(std::string_view s, std::size_t i) {
  // Without the cast, bytes from 80 up would compare as negative wherever char is signed.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  char32_t cp = 0;
  // The range of the second byte; the first byte decides it for the forms that would otherwise
  // be overlong (E0, F0), surrogates (ED) or above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // These bytes begin nothing: 80 to BF only continue a sequence, C0 and C1 could only start
    // overlong forms, and F5 to FF would lie above U+10FFFF.
    return {0xFFFD, 1, false};
  }
  std::size_t k = i + 1;
  for (std::size_t n = 0; n < need; ++n, ++k) {
    // The byte that breaks the sequence is not counted: E2 82 78 gives length 2, so 78 is read
    // afresh as "x".
    if (k >= s.size() || byte(k) < lo || byte(k) > hi) return {0xFFFD, k - i, false};
    // Each continuation byte adds six bits: for E2 82 AC, cp goes from 2 to 82 to 20AC in hex.
    cp = (cp << 6) | (byte(k) & 0x3F);
    // The narrowed range holds for the second byte alone.
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, k - i, true};
}

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const Utf8Step step = utf8_step(s, i);
  return step.well_formed ? step.length : 0;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 becomes C3 A9: its upper bits, 3, go under C0 and its lower six, 29 in hex, under 80.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8_step(bytes, i);
    if (step.well_formed) {
      out.append(bytes, i, step.length);
    } else {
      out += kReplacement;
    }
    i += step.length;
  }
  return out;
}

std::string lossy_utf8_per_byte(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence_length(bytes, i);
    // Moving by one byte makes a cut-off F0 9F 93 give three replacements, since 9F and 93 begin
    // nothing either.
    if (n == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace torvel
