// The AppOptions record's JSON form: the fixed-order compact writer and the strict reader.
//
// Both walk the record through one member list per group (for_each_member), so the writer's order,
// the reader's accepted names and the names quoted in "unknown member" errors cannot drift apart.
#include "library/options/app_options.h"

#include <concepts>
#include <limits>
#include <type_traits>

#include "library/core/json_writer.h"

namespace torvel {

std::string_view media_sort_name(MediaSort sort) {
  switch (sort) {
    case MediaSort::taken_at: return "taken_at";
    case MediaSort::filename: return "filename";
    case MediaSort::size: return "size";
  }
  // Reached only when sort holds a number outside the three enumerators, as a cast can produce; it
  // is then written as the default name, which parse_media_sort can read back.
  return "taken_at";
}

// These literals must match media_sort_name letter for letter, or a document written here would be
// refused when read. A new enumerator needs both functions and kMediaSortNames changed together.
std::optional<MediaSort> parse_media_sort(std::string_view name) {
  if (name == "taken_at") return MediaSort::taken_at;
  if (name == "filename") return MediaSort::filename;
  if (name == "size") return MediaSort::size;
  return std::nullopt;
}

UiOptions default_ui_options() { return UiOptions{}; }

AppOptions default_app_options() {
  AppOptions options;
  options.ui = default_ui_options();
  return options;
}

namespace {

// The name a whole group goes by in the reader's errors.
template <class T>
struct StructName;
template <>
struct StructName<AppOptions> {
  static constexpr std::string_view value = "struct AppOptions";
};
template <>
struct StructName<SlideshowOptions> {
  static constexpr std::string_view value = "struct SlideshowOptions";
};
template <>
struct StructName<PrintOptions> {
  static constexpr std::string_view value = "struct PrintOptions";
};
template <>
struct StructName<UiOptions> {
  static constexpr std::string_view value = "struct UiOptions";
};
template <>
struct StructName<FormatOptions> {
  static constexpr std::string_view value = "struct FormatOptions";
};

// True only for types with a StructName specialisation, since the primary template has no
// definition. It keeps the generic write_value and read_value away from plain members; a new group
// needs a specialisation and a for_each_member list.
template <class T>
concept OptionGroup = requires {
  StructName<std::remove_const_t<T>>::value;
};

// The writer passes a const group and the reader a mutable one, so R is deduced as const
// AppOptions or AppOptions. Dropping the const lets one list serve both.
template <class R, class Base>
concept Either = std::same_as<std::remove_const_t<R>, Base>;

// The member lists, in the writer's order. R is the group, const or not; v(name, member).
template <Either<AppOptions> R, class V>
void for_each_member(R& r, V&& v) {
  // A member left out of its list is neither written nor accepted: the reader would reject a
  // document naming it. Moving a line changes the bytes written.
  v("schema_version", r.schema_version);
  v("locale", r.locale);
  v("setup_started", r.setup_started);
  v("setup_completed", r.setup_completed);
  v("setup_pending_roots", r.setup_pending_roots);
  v("scan_photos", r.scan_photos);
  v("auto_tag_on_first_scan", r.auto_tag_on_first_scan);
  v("auto_tag_pending_roots", r.auto_tag_pending_roots);
  v("fast_index_preferred", r.fast_index_preferred);
  v("detect_duplicates", r.detect_duplicates);
  v("slideshow", r.slideshow);
  v("printing", r.printing);
  v("ui", r.ui);
  v("formats", r.formats);
  v("face_detection_enabled", r.face_detection_enabled);
  v("face_suggestions_enabled", r.face_suggestions_enabled);
  v("face_group_threshold", r.face_group_threshold);
  v("face_suggestion_threshold", r.face_suggestion_threshold);
}

template <Either<SlideshowOptions> R, class V>
void for_each_member(R& r, V&& v) {
  v("interval_seconds", r.interval_seconds);
  v("loop", r.loop);
  v("show_caption", r.show_caption);
  v("transition", r.transition);
}

template <Either<PrintOptions> R, class V>
void for_each_member(R& r, V&& v) {
  v("sizes_cm", r.sizes_cm);
  v("high_quality_preview", r.high_quality_preview);
  v("full_resolution", r.full_resolution);
  v("lanczos8", r.lanczos8);
}

template <Either<UiOptions> R, class V>
void for_each_member(R& r, V&& v) {
  v("effects", r.effects);
  v("help_tags", r.help_tags);
  v("single_click_exit", r.single_click_exit);
  v("skin", r.skin);
  v("thumbnail_label", r.thumbnail_label);
  v("media_sort", r.media_sort);
  v("reverse_sort", r.reverse_sort);
}

template <Either<FormatOptions> R, class V>
void for_each_member(R& r, V&& v) {
// The JSON name is the spelling of the member itself, so the switch for .tiff appears as
// "tiff_ext". The same table declares the members of FormatOptions, so a new row reaches the JSON
// form without a change here.
#define TORVEL_FORMAT_VISIT(name) v(#name, r.name);
  TORVEL_FORMAT_SWITCHES(TORVEL_FORMAT_VISIT)
#undef TORVEL_FORMAT_VISIT
}

// ---- writing ----

void write_value(JsonWriter& w, bool b) { w.value(b); }
void write_value(JsonWriter& w, std::uint32_t n) { w.value(static_cast<std::uint64_t>(n)); }
// std::uint8_t is normally a character type; widening it first hands the writer a plain integer,
// so a threshold of 75 is passed as the number 75.
void write_value(JsonWriter& w, std::uint8_t n) { w.value(static_cast<std::uint64_t>(n)); }
void write_value(JsonWriter& w, const std::string& s) { w.value(s); }
void write_value(JsonWriter& w, MediaSort sort) { w.value(media_sort_name(sort)); }

void write_value(JsonWriter& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.value(s);
  w.end_array();
}

// Each size becomes an inner array whose positions carry the meaning, width first: the default {5,
// 8} gives [5.0,8.0]. The matching read_value relies on this order.
void write_value(JsonWriter& w, const std::vector<PrintSize>& sizes) {
  w.begin_array();
  for (const auto& size : sizes) {
    w.begin_array();
    w.value(size.width);
    w.value(size.height);
    w.end_array();
  }
  w.end_array();
}

// Recurses through write_value for members that are groups themselves, which nests their objects.
// The overloads for plain members must stay above this template: they sit in an unnamed namespace,
// where argument-dependent lookup would not find one declared later.
template <OptionGroup G>
void write_value(JsonWriter& w, const G& group) {
  w.begin_object();
  for_each_member(group, [&](std::string_view name, const auto& member) {
    w.key(name);
    write_value(w, member);
  });
  w.end_object();
}

// ---- reading ----

// Prefixes the member path to an error: "ui.skin: invalid type: null, expected a string".
std::string at(const std::string& path, std::string message) {
  // An empty path stands for the document itself, so an error about the root value carries no
  // prefix.
  if (path.empty()) return message;
  return path + ": " + message;
}

template <class Json>
std::string describe(const Json& v) {
  // Both JSON types the reader accepts share one value_t, so these cases serve either. Signed and
  // unsigned integers are fetched separately, because 18446744073709551615 read as signed would be
  // reported as a negative number.
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return v.template get<bool>() ? "boolean true" : "boolean false";
    case nlohmann::json::value_t::string: return "string " + json_string(v.template get_ref<const std::string&>());
    case nlohmann::json::value_t::number_integer:
      return "integer " + std::to_string(v.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return "integer " + std::to_string(v.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return "floating point " + json_f64(v.template get<double>());
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    default: return "binary data";
  }
}

template <class Json>
Status<> wrong_type(const Json& v, std::string_view expected, const std::string& path) {
  return Err(at(path, "invalid type: " + describe(v) + ", expected " + std::string(expected)));
}

template <class Json>
Status<> read_value(const Json& v, bool& out, const std::string& path) {
  // The type is tested before get, which throws on a mismatch; errors here travel as a Status
  // instead. Nothing is converted: 1 and "true" are both refused.
  if (!v.is_boolean()) return wrong_type(v, "a boolean", path);
  out = v.template get<bool>();
  return Ok();
}

// JSON integers only: a fraction or an exponent makes the parser produce a float, which is refused
// here like a negative number or one beyond the member's width.
template <class Json, class U>
Status<> read_unsigned(const Json& v, U& out, std::string_view expected, const std::string& path) {
  std::uint64_t n = 0;
  // The unsigned test must come first, because is_number_integer is true for unsigned values too,
  // and one above the signed maximum would then turn negative. The signed branch still has to
  // accept non-negative numbers: a JSON value built from a C++ int, such as 5, is stored as
  // signed.
  if (v.is_number_unsigned()) {
    n = v.template get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    const std::int64_t s = v.template get<std::int64_t>();
    if (s < 0) return Err(at(path, "invalid value: " + describe(v) + ", expected " + std::string(expected)));
    n = static_cast<std::uint64_t>(s);
  } else {
    return wrong_type(v, expected, path);
  }
  // Compared at 64 bits, before the narrowing cast: for an 8-bit member 255 passes, while 256 is
  // refused here instead of becoming 0.
  if (n > std::numeric_limits<U>::max()) {
    return Err(at(path, "invalid value: " + describe(v) + ", expected " + std::string(expected)));
  }
  out = static_cast<U>(n);
  return Ok();
}

template <class Json>
Status<> read_value(const Json& v, std::uint32_t& out, const std::string& path) {
  return read_unsigned(v, out, "an unsigned 32-bit integer (0 to 4294967295)", path);
}

template <class Json>
Status<> read_value(const Json& v, std::uint8_t& out, const std::string& path) {
  return read_unsigned(v, out, "an unsigned 8-bit integer (0 to 255)", path);
}

template <class Json>
Status<> read_value(const Json& v, std::string& out, const std::string& path) {
  if (!v.is_string()) return wrong_type(v, "a string", path);
  out = v.template get<std::string>();
  return Ok();
}

template <class Json>
Status<> read_value(const Json& v, std::vector<std::string>& out, const std::string& path) {
  if (!v.is_array()) return wrong_type(v, "a list of strings", path);
  // Filled aside and moved into out only after the last item has passed, so a bad item leaves out
  // as it was. A present list replaces the default whole; an empty array gives an empty list.
  std::vector<std::string> list;
  list.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto& item = v[i];
    if (!item.is_string()) return wrong_type(item, "a string", path + "[" + std::to_string(i) + "]");
    list.push_back(item.template get<std::string>());
  }
  out = std::move(list);
  return Ok();
}

template <class Json>
Status<> read_value(const Json& v, std::vector<PrintSize>& out, const std::string& path) {
  if (!v.is_array()) return wrong_type(v, "a list of [width, height] pairs", path);
  std::vector<PrintSize> sizes;
  sizes.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto& pair = v[i];
    const std::string item_path = path + "[" + std::to_string(i) + "]";
    if (!pair.is_array()) return wrong_type(pair, "a pair [width, height]", item_path);
    // The length must be settled before pair[k] is used, since indexing a const JSON array past
    // its end is undefined.
    if (pair.size() != 2) {
      return Err(
          at(item_path, "invalid length " + std::to_string(pair.size()) + ", expected a pair [width, height]"));
    }
    double numbers[2] = {0, 0};
    for (std::size_t k = 0; k < 2; ++k) {
      // Integers and fractions are both welcome here, unlike in read_unsigned: 5 and 5.0 give the
      // same width. A bad second number in the third pair is reported at
      // "printing.sizes_cm[2][1]".
      if (!pair[k].is_number()) {
        return wrong_type(pair[k], "a number", item_path + "[" + std::to_string(k) + "]");
      }
      numbers[k] = pair[k].template get<double>();
    }
    sizes.push_back(PrintSize{numbers[0], numbers[1]});
  }
  out = std::move(sizes);
  return Ok();
}

constexpr std::string_view kMediaSortNames = "one of \"taken_at\", \"filename\", \"size\"";

template <class Json>
Status<> read_value(const Json& v, MediaSort& out, const std::string& path) {
  if (!v.is_string()) return wrong_type(v, kMediaSortNames, path);
  const auto& name = v.template get_ref<const std::string&>();
  const auto sort = parse_media_sort(name);
  if (!sort) {
    return Err(at(path, "unknown variant " + json_string(name) + ", expected " + std::string(kMediaSortNames)));
  }
  out = *sort;
  return Ok();
}

// Only the names are used; the group's values are ignored. For SlideshowOptions the result is
// "interval_seconds, loop, show_caption, transition".
template <class G>
std::string member_names(const G& group) {
  std::string names;
  for_each_member(group, [&](std::string_view name, const auto&) {
    if (!names.empty()) names += ", ";
    names += name;
  });
  return names;
}

// Reads the members present in `v` over `group`, which holds the defaults, so that absent members
// keep them.
template <class Json, OptionGroup G>
Status<> read_value(const Json& v, G& group, const std::string& path) {
  constexpr std::string_view kName = StructName<G>::value;
  if (!v.is_object()) return wrong_type(v, kName, path);
  // Stops at the first error, and the order depends on the JSON type: nlohmann::json iterates by
  // sorted key, ordered_json as inserted. With both "ui" and "locale" wrong, the former reports
  // "locale" first.
  for (const auto& item : v.items()) {
    const auto& key = item.key();
    const auto& member_value = item.value();
    bool known = false;
    Status<> status = Ok();
    // The visit cannot be cut short, so known turns the remaining calls into no-ops after a match.
    // Each member's read_value overload is compiled in, and the name picks one at run time.
    for_each_member(group, [&](std::string_view name, auto& member) {
      if (known || name != key) return;
      known = true;
      // The path grows by one name per level: "ui" at the root, then "ui.skin" inside that group.
      // A nested group comes back into this same function.
      status = read_value(member_value, member, path.empty() ? std::string(name) : path + "." + std::string(name));
    });
    if (!known) {
      return Err(at(path, "unknown member " + json_string(key) + " in " + std::string(kName) +
                              ", expected one of: " + member_names(group)));
    }
    // Members read before the failing one have already been overwritten, so a caller must discard
    // the group on error, as read_app_options does.
    if (!status) return status;
  }
  return Ok();
}

template <class Json>
Result<AppOptions> read_app_options(const Json& value) {
  // The defaults have to be in place before reading, because read_value touches only members the
  // document names. On failure this local record is dropped and only the error text leaves.
  AppOptions options = default_app_options();
  if (auto status = read_value(value, options, std::string()); !status) return Err(status.error());
  return options;
}

}  // namespace

std::string serialize_app_options(const AppOptions& options) {
  JsonWriter w;
  write_value(w, options);
  return w.take();
}

Result<AppOptions> app_options_from_json(const nlohmann::json& value) { return read_app_options(value); }

// The two JSON types are unrelated C++ types, so each overload instantiates the templated reader
// for its own and both follow the same rules.
Result<AppOptions> app_options_from_json(const nlohmann::ordered_json& value) { return read_app_options(value); }

}  // namespace torvel
