// Reading one argument of a command from its payload, with the exact failure texts every command
// shares.
//
// An argument is a key of the payload's JSON object. A raw-byte payload has no values at all, and
// a payload that is not an object has no keys. An absent key is none for an optional argument and
// an error for a required one; null is none for an optional argument and a wrong type otherwise.
// Every failure is "invalid args `{key}` for command `{name}`: {reason}". Keys the command does
// not read are ignored; a key sent twice counts with its last value (the JSON parser keeps it).
//
// A command reads all its arguments at once into its own record (read_args): the record lists its
// fields with their keys in the command's order, and the first one that cannot be read ends the
// reading with its text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/core/result.h"
#include "platform/shell/shell.h"

namespace torvel {

// "invalid args `{key}` for command `{name}`: {reason}"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
// "command {name} missing required key {key}"
std::string missing_key_reason(std::string_view command, std::string_view key);
// "command {name} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_reason(std::string_view command, std::string_view key);

// How a JSON value that does not fit is described: "expected {expected}, found {found}", found
// being "null", "the boolean true", "the number 1.5", "a string", "an array" or "an object".
std::string mismatch_reason(std::string_view expected, const nlohmann::json& found);

// The conversion of one present, non-null value to an argument kind; the error is the reason.
// Kinds: int64_t (any integer, no fraction), uint32_t, int32_t, uint8_t, bool (true or false
// only), std::string, std::vector<int64_t>, std::vector<std::string>.
template <class T>
Result<T> convert_arg(const nlohmann::json& value);

template <>
Result<std::int64_t> convert_arg<std::int64_t>(const nlohmann::json& value);
template <>
Result<std::uint32_t> convert_arg<std::uint32_t>(const nlohmann::json& value);
template <>
Result<std::int32_t> convert_arg<std::int32_t>(const nlohmann::json& value);
template <>
Result<std::uint8_t> convert_arg<std::uint8_t>(const nlohmann::json& value);
template <>
Result<bool> convert_arg<bool>(const nlohmann::json& value);
template <>
Result<std::string> convert_arg<std::string>(const nlohmann::json& value);
template <>
Result<std::vector<std::int64_t>> convert_arg<std::vector<std::int64_t>>(const nlohmann::json& value);
template <>
Result<std::vector<std::string>> convert_arg<std::vector<std::string>>(const nlohmann::json& value);

// The value of `key` before conversion: a bytes payload fails every key; nullptr means none
// (absent, or null when `optional`); a required absent key fails. Errors are already wrapped.
Result<const nlohmann::json*> lookup_arg(std::string_view command, const CommandPayload& payload,
                                         std::string_view key, bool optional);

// A required argument of a record kind, converted by `convert` (whose error is the reason).
template <class T>
Result<T> read_arg_with(std::string_view command, const CommandPayload& payload, std::string_view key,
                        const std::function<Result<T>(const nlohmann::json&)>& convert) {
  auto found = lookup_arg(command, payload, key, false);
  if (!found) return Err(std::move(found.error()));
  auto value = convert(**found);
  if (!value) return Err(invalid_args_text(command, key, value.error()));
  return value;
}

// An optional argument of a record kind: none when absent or null.
template <class T>
Result<std::optional<T>> read_optional_arg_with(std::string_view command, const CommandPayload& payload,
                                                std::string_view key,
                                                const std::function<Result<T>(const nlohmann::json&)>& convert) {
  auto found = lookup_arg(command, payload, key, true);
  if (!found) return Err(std::move(found.error()));
  if (*found == nullptr) return std::optional<T>();
  auto value = convert(**found);
  if (!value) return Err(invalid_args_text(command, key, value.error()));
  return std::optional<T>(std::move(*value));
}

// A required argument of one of the kinds of convert_arg.
template <class T>
Result<T> read_arg(std::string_view command, const CommandPayload& payload, std::string_view key) {
  return read_arg_with<T>(command, payload, key, &convert_arg<T>);
}

// An optional argument of one of the kinds of convert_arg.
template <class T>
Result<std::optional<T>> read_optional_arg(std::string_view command, const CommandPayload& payload,
                                           std::string_view key) {
  return read_optional_arg_with<T>(command, payload, key, &convert_arg<T>);
}

// One field of an argument record: its key, the member it fills and, for record kinds, the
// conversion (without one, convert_arg of the member's kind). A member std::optional<T> is an
// optional argument of kind T. Build fields with arg_field.
template <class Args, class Member, class Convert>
struct ArgField {
  std::string_view key;
  Member Args::*member;
  Convert convert;
};

template <class Args, class Member>
constexpr ArgField<Args, Member, std::nullptr_t> arg_field(std::string_view key, Member Args::*member) {
  return {key, member, nullptr};
}
template <class Args, class Member, class Convert>
constexpr ArgField<Args, Member, Convert> arg_field(std::string_view key, Member Args::*member, Convert convert) {
  return {key, member, convert};
}

namespace detail {

template <class T>
struct OptionalArg : std::false_type {
  using kind = T;
};
template <class T>
struct OptionalArg<std::optional<T>> : std::true_type {
  using kind = T;
};

template <class Args, class Member, class Convert>
Status<std::string> read_field(std::string_view command, const CommandPayload& payload, Args& out,
                               const ArgField<Args, Member, Convert>& field) {
  using Kind = typename OptionalArg<Member>::kind;
  std::function<Result<Kind>(const nlohmann::json&)> convert;
  if constexpr (std::is_same_v<Convert, std::nullptr_t>) {
    convert = &convert_arg<Kind>;
  } else {
    convert = field.convert;
  }
  if constexpr (OptionalArg<Member>::value) {
    auto value = read_optional_arg_with<Kind>(command, payload, field.key, convert);
    if (!value) return Err(std::move(value.error()));
    out.*field.member = std::move(*value);
  } else {
    auto value = read_arg_with<Kind>(command, payload, field.key, convert);
    if (!value) return Err(std::move(value.error()));
    out.*field.member = std::move(*value);
  }
  return {};
}

}  // namespace detail

// The argument record of one command: every field of Args::fields() (a static function returning
// a tuple of arg_field) read in that order; the first failure is the answer.
template <class Args>
Result<Args> read_args(std::string_view command, const CommandPayload& payload) {
  Args out{};
  Status<std::string> status;
  std::apply(
      [&](const auto&... fields) {
        (void)((status = detail::read_field(command, payload, out, fields), status.has_value()) && ...);
      },
      Args::fields());
  if (!status) return Err(std::move(status.error()));
  return out;
}

}  // namespace torvel
