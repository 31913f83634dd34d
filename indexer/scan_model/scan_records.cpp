// The debug forms of the scan statistics, as the library worker logs them.
#include "indexer/scan_model/scan_records.h"

#include <string>
#include <type_traits>

namespace torvel {

namespace {

std::string quoted(const std::string& s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  // Read as unsigned so that bytes from 0x80 up are not negative; otherwise they would pass the
  // control test below. They are copied unchanged, which keeps UTF-8 text intact.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xF];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

// Appends ", name: value" (without the comma for the first field).
void field(std::string& out, bool& first, const char* name, const std::string& value) {
  out += first ? " " : ", ";
  first = false;
  out += name;
  out += ": ";
  out += value;
}

}  // namespace

std::string decimal_text(unsigned __int128 v) {
  // The loop below adds nothing for zero, so it needs its own answer.
  if (v == 0) return "0";
  std::string out;
  while (v != 0) {
    // Digits come out lowest first and go to the front: 120 grows as `0`, `20`, `120`.
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return out;
}

std::string debug_string(const StageTimes& t) {
  std::string out = "StageTimes {";
  bool first = true;
  for_each_field(t, [&](const char* name, std::uint64_t v) { field(out, first, name, std::to_string(v)); });
  out += " }";
  return out;
}

std::string debug_string(const Stats& s) {
  std::string out = "Stats {";
  bool first = true;
  // One generic visitor serves every field type. The branches must be chosen at compile time,
  // since each compiles only for its own type.
  for_each_field(s, [&](const char* name, const auto& v) {
    using V = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<V, std::uint64_t>) {
      field(out, first, name, std::to_string(v));
    } else if constexpr (std::is_same_v<V, unsigned __int128>) {
      field(out, first, name, decimal_text(v));
    } else if constexpr (std::is_same_v<V, std::string>) {
      field(out, first, name, quoted(v));
    } else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
      // The wrapper keeps an absent reason, `None`, apart from a present text such as
      // `Some("None")`.
      field(out, first, name, v ? "Some(" + quoted(*v) + ")" : std::string("None"));
    } else {
      // Only the nested StageTimes gets here, and it goes to the overload above.
      field(out, first, name, debug_string(v));
    }
  });
  out += " }";
  return out;
}

}  // namespace torvel
