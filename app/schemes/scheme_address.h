// What the URL schemes read of a request: the id in the address path, the thumb form letter, the
// media scheme's `max` query key and its Range header. Addresses arrive raw: nothing here
// percent-decodes, and letters and keys compare case-sensitively, so "/%31" is no id at all. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvel {

// A signed 64-bit decimal: at most one leading "+" or "-", then ASCII digits only. Anything else
// (empty, a lone sign, a space, a "/", a percent escape, a value out of range) is -1, which
// matches no row.
std::int64_t read_scheme_number(std::string_view text);

// An unsigned decimal of at most `limit`: at most one leading "+", then ASCII digits only;
// nullopt for anything else.
std::optional<std::uint64_t> read_unsigned_number(std::string_view text, std::uint64_t limit);

// The path without every leading "/".
std::string_view strip_leading_slashes(std::string_view path);

// The id of a media, face or print address: read_scheme_number of the path without its leading
// slashes ("//123" and "/000123" are 123; "/" is -1).
std::int64_t scheme_id(std::string_view path);

enum class ThumbForm { Plain, Edited, Preview, Sprite };

struct ThumbAddress {
  ThumbForm form = ThumbForm::Plain;
  std::int64_t id = -1;
  friend bool operator==(const ThumbAddress&, const ThumbAddress&) = default;
};

// After the leading slashes, a lower-case "e", "p" or "s" picks the edited, preview or sprite
// form and the rest is the id; any other first character leaves the form plain and the whole
// rest is the id ("/E123" is a plain request for -1, "/ee123" an edited one for -1).
ThumbAddress read_thumb_path(std::string_view path);

// The long-edge limit of a media query: the first "&"-separated piece that begins with "max="
// decides, read as an unsigned 32-bit number; a piece that does not read leaves it unset, and no
// later piece is looked at.
std::optional<std::uint32_t> read_max_query(std::string_view query);

// The value of the first header named "Range" in any letter case, kept only when it consists of
// tabs and the characters from space to "~"; otherwise as if there were none.
std::optional<std::string> read_range_header(const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace torvel
