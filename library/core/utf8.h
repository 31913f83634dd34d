// UTF-8 well-formedness, shared by every reader of names and texts from outside.
#pragma once

#include <cstddef>
#include <string_view>

namespace torvel {

// Length of the well-formed UTF-8 sequence at s[i] (1 to 4), or 0 when none starts there:
// overlong forms, surrogates, values above U+10FFFF and cut-off sequences are not well-formed.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// True when all of `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

}  // namespace torvel
