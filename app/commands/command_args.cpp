// The argument kinds and their mismatch descriptions.
#include "app/commands/command_args.h"

#include <limits>

namespace torvel {

// Applied once, at the outermost level, by lookup_arg and the read functions. Converters return
// the bare reason; one that wrapped its own text would make the prefix appear twice.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// Numbers and booleans are shown with their value, while strings, arrays and objects are named by
// kind only, so their content does not reach the message. A number keeps its JSON form: 1.0 gives
// "found the number 1.0", which shows why an integer was refused.
std::string mismatch_reason(std::string_view expected, const nlohmann::json& found) {
  std::string what;
  switch (found.type()) {
    case nlohmann::json::value_t::null: what = "null"; break;
    case nlohmann::json::value_t::boolean:
      what = found.get<bool>() ? "the boolean true" : "the boolean false";
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: what = "the number " + found.dump(); break;
    case nlohmann::json::value_t::string: what = "a string"; break;
    case nlohmann::json::value_t::array: what = "an array"; break;
    case nlohmann::json::value_t::object: what = "an object"; break;
    default: what = "a value of another type"; break;
  }
  return "expected " + std::string(expected) + ", found " + what;
}

namespace {

// Integers of a range; a fraction (1.0 included: it was written as a fraction) is never one.
template <class T>
Result<T> integer_in_range(const nlohmann::json& value, std::string_view expected) {
  // This test comes first because the JSON library also reports unsigned values as integers. In
  // the signed branch a value above the int64 maximum would wrap to a negative number. For
  // uint8_t, 255 is returned and 256 falls through to the mismatch.
  if (value.is_number_unsigned()) {
    std::uint64_t n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
  } else if (value.is_number_integer()) {
    std::int64_t n = value.get<std::int64_t>();
    // The lower bound is compared as signed, so -1 fails for the unsigned kinds, whose minimum is
    // 0. The n < 0 test must come before the cast: -5 is a valid int32_t, but as uint64_t it would
    // be 18446744073709551611 and fail the upper bound.
    if (n >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
        (n < 0 || static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
      return static_cast<T>(n);
    }
  }
  // Reached by out-of-range integers as well as by fractions and non-numbers, so 256 for uint8_t
  // reads "expected an unsigned 8-bit integer, found the number 256".
  return Err(mismatch_reason(expected, value));
}

// All or nothing: the first bad element discards those already converted. An empty array is a
// valid, empty list. The `expected` text is used only when the value is not an array; an element
// is described by its own kind.
template <class T>
Result<std::vector<T>> list_of(const nlohmann::json& value, std::string_view expected) {
  if (!value.is_array()) return Err(mismatch_reason(expected, value));
  std::vector<T> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A null element fails here even when the whole argument is optional, since only the argument
    // itself is checked for null in lookup_arg.
    auto element = convert_arg<T>(value[i]);
    // The index counts from 0: [1, "a"] read as integers gives "element 1: expected a signed
    // 64-bit integer, found a string".
    if (!element) return Err("element " + std::to_string(i) + ": " + element.error());
    out.push_back(std::move(*element));
  }
  return out;
}

}  // namespace

template <>
Result<std::int64_t> convert_arg<std::int64_t>(const nlohmann::json& value) {
  return integer_in_range<std::int64_t>(value, "a signed 64-bit integer");
}
template <>
Result<std::uint32_t> convert_arg<std::uint32_t>(const nlohmann::json& value) {
  return integer_in_range<std::uint32_t>(value, "an unsigned 32-bit integer");
}
template <>
Result<std::int32_t> convert_arg<std::int32_t>(const nlohmann::json& value) {
  return integer_in_range<std::int32_t>(value, "a signed 32-bit integer");
}
template <>
Result<std::uint8_t> convert_arg<std::uint8_t>(const nlohmann::json& value) {
  return integer_in_range<std::uint8_t>(value, "an unsigned 8-bit integer");
}
// Numbers are not taken as truth values: 0 and 1 are refused like any other kind.
template <>
Result<bool> convert_arg<bool>(const nlohmann::json& value) {
  if (!value.is_boolean()) return Err(mismatch_reason("a boolean", value));
  return value.get<bool>();
}
template <>
Result<std::string> convert_arg<std::string>(const nlohmann::json& value) {
  if (!value.is_string()) return Err(mismatch_reason("a string", value));
  return value.get<std::string>();
}
template <>
Result<std::vector<std::int64_t>> convert_arg<std::vector<std::int64_t>>(const nlohmann::json& value) {
  return list_of<std::int64_t>(value, "a list of integers");
}
template <>
Result<std::vector<std::string>> convert_arg<std::vector<std::string>>(const nlohmann::json& value) {
  return list_of<std::string>(value, "a list of strings");
}

// The pointer returned refers into `payload`, so it is valid only while the payload lives and
// stays unchanged. Callers with `optional` set must test it for nullptr before converting.
Result<const nlohmann::json*> lookup_arg(std::string_view command, const CommandPayload& payload,
                                         std::string_view key, bool optional) {
  // Checked before `optional` is considered, so a raw-byte request fails even for an argument that
  // could be left out.
  if (std::holds_alternative<Bytes>(payload)) {
    return Err(invalid_args_text(command, key, bytes_payload_reason(command, key)));
  }
  const nlohmann::json& object = std::get<nlohmann::json>(payload);
  const nlohmann::json* value = nullptr;
  if (object.is_object()) {
    auto it = object.find(std::string(key));
    if (it != object.end()) value = &*it;
  }
  if (value == nullptr) {
    if (optional) return static_cast<const nlohmann::json*>(nullptr);
    return Err(invalid_args_text(command, key, missing_key_reason(command, key)));
  }
  // Only an optional null becomes none. For a required argument the null value is returned as
  // found, and the converter then reports "found null" instead of a missing key.
  if (value->is_null() && optional) return static_cast<const nlohmann::json*>(nullptr);
  return value;
}

}  // namespace torvel
