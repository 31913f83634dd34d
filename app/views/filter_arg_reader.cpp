// The filter's value rules, one per field kind.
#include "app/views/filter_arg_reader.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "app/options/options_service.h"

namespace torvel {
namespace {

// Turns the JSON filter into a FilterArg and joins it with the application state for the listings.
// The object and the array form share read_field, and the first field that cannot be read ends the
// reading with its reason. The order of these keys is a contract: a key's index is its place in
// the array form and its case number in read_field, so the two must change together.
constexpr std::array<std::string_view, 10> kKeys = {
    "star", "video", "photos_only", "geo", "text", "from", "to", "person_id", "include_media_id", "has_faces"};

// A number given for `star` yields "field `star`: invalid type: " followed by the text of
// mismatch_reason.
std::string field_reason(std::string_view key, std::string_view kind, std::string_view expected,
                         const nlohmann::json& found) {
  return "field `" + std::string(key) + "`: " + std::string(kind) + ": " + mismatch_reason(expected, found);
}

Status<std::string> read_bool(std::string_view key, const nlohmann::json& v, bool& out) {
  if (!v.is_boolean()) return Err(field_reason(key, "invalid type", "a boolean", v));
  out = v.get<bool>();
  return {};
}

Status<std::string> read_int(std::string_view key, const nlohmann::json& v, std::optional<std::int64_t>& out) {
  constexpr std::string_view kExpected = "a signed 64-bit integer";
  if (v.is_null()) {
    // Null clears the field, whereas the boolean and text readers refuse it.
    out.reset();
  } else if (v.is_number_unsigned()) {
    const std::uint64_t n = v.get<std::uint64_t>();
    // The unsigned test has to come before the signed one, because is_number_integer is also true
    // for unsigned values. Here 9223372036854775807 passes and 9223372036854775808 is refused;
    // without the check the cast would turn it negative.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Err(field_reason(key, "invalid value", kExpected, v));
    }
    out = static_cast<std::int64_t>(n);
  } else if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
  } else if (v.is_number_float()) {
    return Err(field_reason(key, "invalid type (floating point)", kExpected, v));
  } else {
    return Err(field_reason(key, "invalid type", kExpected, v));
  }
  return {};
}

Status<std::string> read_field(std::size_t index, const nlohmann::json& v, FilterArg& f) {
  const std::string_view key = kKeys[index];
  switch (index) {
    case 0: return read_bool(key, v, f.star);
    case 1: return read_bool(key, v, f.video);
    case 2: return read_bool(key, v, f.photos_only);
    case 3: return read_bool(key, v, f.geo);
    case 4:
      if (!v.is_string()) return Err(field_reason(key, "invalid type", "a string", v));
      f.text = v.get<std::string>();
      return {};
    case 5: return read_int(key, v, f.from);
    case 6: return read_int(key, v, f.to);
    case 7: return read_int(key, v, f.person_id);
    case 8: return read_int(key, v, f.include_media_id);
    // Index 9. The callers keep the index below kKeys.size(); a key added at the end would land
    // here until it gets its own case.
    default: return read_bool(key, v, f.has_faces);
  }
}

}  // namespace

Result<FilterArg> filter_arg_from_json(const nlohmann::json& value) {
  FilterArg filter;
  if (value.is_object()) {
    // Walks the known keys, not the object's members, so with several bad fields the one earliest
    // in kKeys is reported.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = value.find(std::string(kKeys[i]));
      if (it == value.end()) continue;
      if (auto read = read_field(i, *it, filter); !read) return Err(std::move(read.error()));
    }
    return filter;
  }
  if (value.is_array()) {
    // Checked before the loop, since read_field uses each position as an index into kKeys.
    if (value.size() > kKeys.size()) {
      return Err("invalid length " + std::to_string(value.size()) + ", expected at most " +
                 std::to_string(kKeys.size()) + " elements");
    }
    // A short array leaves the remaining fields at their defaults: [true, false] sets only star
    // and video.
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto read = read_field(i, value[i], filter); !read) return Err(std::move(read.error()));
    }
    return filter;
  }
  return Err("invalid type: " + mismatch_reason("the filter record (an object or an array)", value));
}

Result<ListingCall> read_listing_call(CommandCall& call) {
  auto filter = call.optional_record_arg<FilterArg>("filter", filter_arg_from_json);
  if (!filter) return Err(std::move(filter.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  auto query = disabled_extensions_from_state(filter->value_or(FilterArg{}), **state);
  if (!query) return Err(std::move(query.error()));
  // The state is moved out last, because the join above still reads through it.
  return ListingCall{std::move(*state), std::move(*query)};
}

}  // namespace torvel
