// Strict reading of the program's own state files.
#include "indexer/roots/strict_json.h"

#include <set>
#include <vector>

namespace torvel {

// Parses JSON while refusing repeated member names, and gives the state-file readers small helpers
// for looking at the result. A callback watches the parser's events and notes the first repeated
// key; parsing still runs to the end, so a syntax error is reported in preference to a repeat. The
// library's exceptions are caught here and become error text. The helpers answer a missing member
// or an unfit number with a null pointer or nullopt, leaving the wording of the error to the
// caller.
Result<nlohmann::json, std::string> parse_strict_json(std::string_view bytes) {
  // The parser reports every key as it reads it; one set of seen keys per open object finds a
  // repeat, which the parser's own DOM would silently overwrite.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> repeated;
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      open_objects.emplace_back();
    } else if (event == Event::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == Event::key && !open_objects.empty()) {
      const std::string key = parsed.get<std::string>();
      // Only the innermost open object is consulted, so {"a":{"a":1}} is accepted while
      // {"a":1,"a":2} is a repeat. The first repeat is kept for the message.
      if (!open_objects.back().insert(key).second && !repeated) repeated = key;
    }
    // Returning true keeps the value; false would make the parser drop it from the document.
    return true;
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(bytes.begin(), bytes.end(), watch);
  } catch (const nlohmann::json::exception& e) {
    return Err(std::string(e.what()));
  }
  if (repeated) return Err("duplicate field `" + *repeated + "`");
  return doc;
}

// The pointer refers into the given object, so it may be used only while that document lives
// unchanged.
const nlohmann::json* record_member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::uint32_t> json_u32(const nlohmann::json& value) {
  // The parser stores integers without a minus sign as unsigned, and signed values come from
  // negatives or from code. 4294967295 passes and 4294967296 does not; 1.0 is a floating point
  // number and is refused although its value is whole.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(n);
  } else if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0 && n <= 0xFFFFFFFF) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

std::string json_kind_text(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "a sequence";
    case nlohmann::json::value_t::object: return "a map";
    case nlohmann::json::value_t::number_float: return "a floating point number";
    // Signed and unsigned integers are separate types in the library and share this text.
    default: return "an integer";
  }
}

}  // namespace torvel
