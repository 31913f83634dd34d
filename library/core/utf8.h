// UTF-8 well-formedness and lossy decoding, shared by every reader of names and texts from outside.
//
// Two lossy forms exist because callers already store or show both: path texts kept in the
// catalogue (and the names shown beside them) replace each stray byte on its own, while the texts
// of the video tools replace each maximal ill-formed subpart once, as Unicode recommends. A path
// that must find its stored row again has to use the stored form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvel {

// One code point read at s[i] (i < s.size()).
struct Utf8Step {
  char32_t code_point = 0;  // U+FFFD when ill-formed
  // Bytes of the well-formed sequence; when ill-formed, of its maximal subpart: the longest
  // prefix that could still begin a well-formed sequence (at least 1).
  std::size_t length = 1;
  bool well_formed = false;
};
Utf8Step utf8_step(std::string_view s, std::size_t i);

// Length of the well-formed UTF-8 sequence at s[i] (1 to 4), or 0 when none starts there:
// overlong forms, surrogates, values above U+10FFFF and cut-off sequences are not well-formed.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// True when all of `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// Well-formed sequences kept; each maximal ill-formed subpart becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Well-formed sequences kept; each byte that begins no well-formed sequence becomes one U+FFFD
// (a cut-off three-byte sequence gives two). The stored form of path texts.
std::string lossy_utf8_per_byte(std::string_view bytes);

}  // namespace torvel
