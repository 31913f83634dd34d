// Unicode text operations the catalogue's comparisons rely on: the default full lower-case mapping
// (locale independent, so "İ" expands to "i̇" and a word-final capital sigma becomes "ς"), and
// splitting or trimming at Unicode white space (the White_Space property). All take and give UTF-8;
// an ill-formed byte sequence is read as U+FFFD. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvel {

// The whole text lower-cased with the Unicode default full mapping, independent of any locale.
std::string unicode_full_lower(std::string_view text);

// The pieces of `text` between runs of Unicode white space; empty pieces are dropped.
std::vector<std::string> split_unicode_whitespace(std::string_view text);

// `text` without its leading and trailing Unicode white space.
std::string trim_unicode_whitespace(std::string_view text);

}  // namespace torvel
