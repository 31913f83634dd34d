// Parsing of the two state files the program reads back (roots.json, once-scans.json) more
// strictly than a command payload: a member repeated in one object makes the document unreadable
// rather than letting the last one win. Whitespace (space, tab, line feed, carriage return) may
// surround the document; anything else after it fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/core/result.h"

namespace torvel {

// The document, or a text naming what is wrong ("duplicate field `roots`", the parser's text).
Result<nlohmann::json, std::string> parse_strict_json(std::string_view bytes);

// The named member of an object read as a record: none when it is missing.
const nlohmann::json* record_member(const nlohmann::json& object, const char* name);

// A JSON integer from 0 to 2^32 - 1; none for any other value (a negative or fractional number,
// another kind).
std::optional<std::uint32_t> json_u32(const nlohmann::json& value);

// "a string", "an integer", "a map", ... : how a reading error names a value's kind.
std::string json_kind_text(const nlohmann::json& value);

}  // namespace torvel
