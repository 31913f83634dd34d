// The sidecar file's text: how a sidecar document is parsed from bytes and written back in its one
// fixed form. Kept apart from the store so that the bytes can be checked on their own.
//
// The written form: members of every object in ascending byte order of their keys; two spaces of
// indentation per level; "{}" and "[]" for empty containers; strings escaped only for '"', '\' and
// control characters (\b \f \n \r \t, others \u00xx); integers in plain decimal; other numbers in
// the shortest text that reads back as the same double, always with a point or an exponent (a
// value that is not finite has no JSON form and is written as null); no newline after the final
// brace.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/core/result.h"

namespace torvel {

inline constexpr const char* kSidecarFileName = ".lumora-desk.json";
inline constexpr const char* kSidecarTempFileName = ".lumora-desk.json.tmp";
// The version every document this program creates carries.
inline constexpr int kSidecarVersion = 1;
// Containers nested deeper than this are refused on parsing and writing; no document of ours
// comes close, and the limit keeps every recursive walk of a document shallow.
inline constexpr std::size_t kMaxSidecarDepth = 256;
// A sidecar larger than this is not read (a sidecar of ours is a few KiB per photo).
inline constexpr std::size_t kMaxSidecarBytes = 64u << 20;

// Parses one JSON value with whitespace around it. Fails with the parser's description for a
// byte-order mark, bytes that are not UTF-8, an empty text, nesting deeper than kMaxSidecarDepth,
// a number beyond the range of a double (1e400), or anything that is not exactly one JSON value. A key repeated in one object keeps its last value.
Result<nlohmann::json> parse_sidecar_text(std::string_view text);

// The written form of `document`. Fails only for nesting deeper than kMaxSidecarDepth.
Result<std::string> serialize_sidecar(const nlohmann::json& document);

// The compact form of a value (no whitespace, keys in ascending byte order), as media.edit keeps
// an edit. Same number and string forms as serialize_sidecar. Fails only for too deep nesting.
Result<std::string> compact_sidecar_json(const nlohmann::json& value);

}  // namespace torvel
