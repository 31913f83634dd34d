// Unicode helpers on ICU's UnicodeString. The root locale gives the language-neutral mappings of
// the Unicode default case algorithm, final-sigma context included.
#include "library/unicode/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "library/core/path_text.h"

namespace torvel {
namespace {

// Decodes one code point at `i` and advances `i`; ill-formed input gives U+FFFD.
UChar32 next_code_point(std::string_view text, std::int32_t& i) {
  UChar32 c = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  U8_NEXT_OR_FFFD(bytes, i, length, c);
  return c;
}

}  // namespace

std::string unicode_full_lower(std::string_view text) {
  // Pure ASCII is by far the common case (file names, search words) and lower-cases byte by byte.
  bool ascii = true;
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return ascii_lower(text);
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::vector<std::string> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    const std::int32_t start = i;
    const UChar32 c = next_code_point(text, i);
    if (u_isUWhiteSpace(c)) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::string trim_unicode_whitespace(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = length;  // first byte of the first non-white code point
  std::int32_t end = 0;         // one past the last non-white code point
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    const UChar32 c = next_code_point(text, i);
    if (!u_isUWhiteSpace(c)) {
      if (begin == length) begin = start;
      end = i;
    }
  }
  if (begin >= end) return {};
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

}  // namespace torvel
