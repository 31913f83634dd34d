// The edit record's JSON forms. Reading goes through a parsed value in every case: text is first
// parsed (noting keys repeated in one object, which the parsed value cannot hold) and then read
// like a command argument, so the two roads accept exactly the same records. The error texts
// follow the usual wording of record readers ("invalid type: map, expected f64"), which the
// interface and the stored histories have always seen.
#include "indexer/edit/edit.h"

#include <cmath>
#include <map>
#include <vector>

#include "library/core/json_writer.h"

namespace torvel {
namespace {

using Json = nlohmann::json;

// Objects of a parsed text that held a key twice, by the address of their member map (stable
// while the parsed value lives), with the first repeated key.
using RepeatedKeys = std::map<const Json::object_t*, std::string>;

// How a reading error names the value it found.
std::string found_text(const Json& value) {
  // The parser stores non-negative whole numbers as unsigned and negative ones as signed, so both
  // cases are needed to call 7 and -7 alike an integer.
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + json_f64(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + json_string(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

// Builds one sentence from the value and the caller's noun phrase: true where a number belongs
// gives "invalid type: boolean `true`, expected f64".
std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + found_text(found) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

// Turns a parsed value into records by walking it top down and stopping at the first error. It
// borrows the table of repeated keys, which is keyed by address, so the value read must be the
// very one that was parsed, not a copy, and the table must outlive the reader.
class Reader {
 public:
  explicit Reader(const RepeatedKeys* repeated) : repeated_(repeated) {}

  Result<Edit> edit(const Json& v) const {
    return record<Edit>(v, kEditKeys, "struct Edit",
                        [this](Edit& e, std::string_view key, const Json& m) { return edit_field(e, key, m); });
  }

  // One unreadable element fails the whole list, and the records read before it are dropped, so a
  // caller never gets a shortened list.
  Result<std::vector<Edit>> edit_list(const Json& v) const {
    if (!v.is_array()) return Err(invalid_type(v, "a sequence"));
    std::vector<Edit> out;
    out.reserve(v.size());
    for (const Json& element : v) {
      auto e = edit(element);
      if (!e) return Err(e.error());
      out.push_back(std::move(*e));
    }
    return out;
  }

  Result<EditHistory> history(const Json& v) const {
    EditHistory h;
    if (v.is_object()) {
      if (auto r = check_repeats(v); !r) return Err(r.error());
      // With both keys missing, the error names "past", because it is looked up first. The first
      // letter of the key then picks the list to fill.
      for (const char* key : {"past", "future"}) {
        auto it = v.find(key);
        if (it == v.end()) return Err("missing field `" + std::string(key) + "`");
        auto list = edit_list(*it);
        if (!list) return Err(list.error());
        (key[0] == 'p' ? h.past : h.future) = std::move(*list);
      }
      return h;
    }
    if (v.is_array()) {
      // Both lists are required here, unlike in the array form of a record: one element gives
      // "invalid length 1, expected struct EditHistory with 2 elements", and three are refused
      // with the other wording.
      if (v.size() < 2) return Err(invalid_length(v.size(), "struct EditHistory with 2 elements"));
      if (v.size() > 2) return Err(invalid_length(v.size(), "fewer elements in array"));
      auto past = edit_list(v[0]);
      if (!past) return Err(past.error());
      auto future = edit_list(v[1]);
      if (!future) return Err(future.error());
      h.past = std::move(*past);
      h.future = std::move(*future);
      return h;
    }
    return Err(invalid_type(v, "struct EditHistory"));
  }

 private:
  // The order is part of the array form: position 3 is "fill", so [null, null, null, 0.5] sets
  // fill to 0.5. Inserting or moving a name changes the meaning of arrays already written, and
  // each name needs its branch in edit_field.
  static constexpr std::array<const char*, 17> kEditKeys = {
      "crop",         "contrast",   "color",   "fill", "highlights", "shadows", "temp",    "straighten", "effect",
      "effect_color", "saturation", "sharpen", "glow", "focus",      "redeye",  "retouch", "trim"};
  // Positions work as for the edit: ["bw", 0.2, 0.8] sets kind, x and y and leaves size and amount
  // at 0.5.
  static constexpr std::array<const char*, 6> kFocusKeys = {"kind", "x", "y", "size", "amount", "color"};

  // A record in either form: an object sets fields by key (unknown keys are skipped by `set`), an
  // array by position in `keys`, with the fields it does not reach at their defaults.
  template <class T, std::size_t N, class SetField>
  Result<T> record(const Json& v, const std::array<const char*, N>& keys, std::string_view expectation,
                   const SetField& set) const {
    // Starting from a default-constructed record is what gives the fields missing from the input
    // their defaults.
    T out;
    if (v.is_object()) {
      if (auto r = check_repeats(v); !r) return Err(r.error());
      // The members come in byte order of their keys, not in the order of the text, so of two bad
      // fields the one with the lower key is reported: "fill" before "temp".
      for (const auto& [key, member] : v.items()) {
        if (auto r = set(out, key, member); !r) return Err(r.error());
      }
      return out;
    }
    if (v.is_array()) {
      // Too many elements are an error, since there is no name for the extra positions; too few
      // are fine.
      if (v.size() > N) return Err(invalid_length(v.size(), "fewer elements in array"));
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (auto r = set(out, keys[i], v[i]); !r) return Err(r.error());
      }
      return out;
    }
    return Err(invalid_type(v, expectation));
  }

  // Finds the object by the address of its member map, the same address that parse_noting_repeats
  // stored. It is asked only for objects read as records or histories, so repeats inside the value
  // of an unknown key pass unnoticed.
  Status<> check_repeats(const Json& object) const {
    // A value parsed elsewhere comes without a table; it holds one member per key, so nothing is
    // left to check.
    if (repeated_ == nullptr) return Ok();
    auto it = repeated_->find(&object.get_ref<const Json::object_t&>());
    if (it == repeated_->end()) return Ok();
    return Err("duplicate field `" + it->second + "`");
  }

  // Whole numbers are accepted and converted, so 1 and 1.0 read the same; null, booleans and
  // numbers in quotes are refused.
  static Result<double> number(const Json& v) {
    if (!v.is_number()) return Err(invalid_type(v, "f64"));
    return v.get<double>();
  }

  static Result<std::string> text(const Json& v) {
    if (!v.is_string()) return Err(invalid_type(v, "a string"));
    return v.get<std::string>();
  }

  // Reads an array of exactly N numbers. Short and long arrays fail with different wording: for N
  // = 2, one element is "expected an array of length 2", three are "expected fewer elements in
  // array". A null element fails in number().
  template <std::size_t N>
  static Result<std::array<double, N>> fixed(const Json& v) {
    static const std::string expected = "an array of length " + std::to_string(N);
    if (!v.is_array()) return Err(invalid_type(v, expected));
    if (v.size() < N) return Err(invalid_length(v.size(), expected));
    if (v.size() > N) return Err(invalid_length(v.size(), "fewer elements in array"));
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto n = number(v[i]);
      if (!n) return Err(n.error());
      out[i] = *n;
    }
    return out;
  }

  // An optional part: null is absent, anything else must read with `read`.
  template <class T, class Read>
  static Status<> optional_value(std::optional<T>& out, const Json& v, const Read& read) {
    // Null must be caught before `read`, which would refuse it. It also lets the array form pass
    // over an optional field to reach a later one.
    if (v.is_null()) {
      out.reset();
      return Ok();
    }
    auto value = read(v);
    if (!value) return Err(value.error());
    out = std::move(*value);
    return Ok();
  }

  template <std::size_t N>
  static Status<> optional_fixed(std::optional<std::array<double, N>>& out, const Json& v) {
    return optional_value(out, v, fixed<N>);
  }

  // Unlike the optional parts, a spot list may not be null; no spots is an empty array or a
  // missing key. A failure can leave `out` partly filled, which does no harm because record() then
  // gives no record.
  template <std::size_t N>
  static Status<> spots(std::vector<std::array<double, N>>& out, const Json& v) {
    if (!v.is_array()) return Err(invalid_type(v, "a sequence"));
    out.clear();
    for (const Json& element : v) {
      auto a = fixed<N>(element);
      if (!a) return Err(a.error());
      out.push_back(*a);
    }
    return Ok();
  }

  // Null is an error here too, so an array form that reaches past a plain number must give that
  // number, such as 0.
  static Status<> set_number(double& out, const Json& v) {
    auto n = number(v);
    if (!n) return Err(n.error());
    out = *n;
    return Ok();
  }

  // Goes through record() like the edit itself, so a focus may be an object or an array and has
  // its own check for repeated keys.
  Result<Focus> focus(const Json& v) const { return record<Focus>(v, kFocusKeys, "struct Focus", focus_field); }

  static Status<> focus_field(Focus& f, std::string_view key, const Json& v) {
    if (key == "kind") {
      auto t = text(v);
      if (!t) return Err(t.error());
      f.kind = std::move(*t);
      return Ok();
    }
    if (key == "x") return set_number(f.x, v);
    if (key == "y") return set_number(f.y, v);
    if (key == "size") return set_number(f.size, v);
    if (key == "amount") return set_number(f.amount, v);
    if (key == "color") return optional_fixed(f.color, v);
    return Ok();  // unknown keys are skipped with their values
  }

  // Maps a key to its field and to the reader for that field's type. A name in kEditKeys without a
  // branch here would fall through to the last return and be ignored without an error.
  Status<> edit_field(Edit& e, std::string_view key, const Json& v) const {
    if (key == "crop") return optional_fixed(e.crop, v);
    if (key == "contrast") return optional_fixed(e.contrast, v);
    if (key == "color") return optional_fixed(e.color, v);
    if (key == "fill") return set_number(e.fill, v);
    if (key == "highlights") return set_number(e.highlights, v);
    if (key == "shadows") return set_number(e.shadows, v);
    if (key == "temp") return set_number(e.temp, v);
    if (key == "straighten") return set_number(e.straighten, v);
    if (key == "effect") return optional_value(e.effect, v, text);
    if (key == "effect_color") return optional_fixed(e.effect_color, v);
    if (key == "saturation") return set_number(e.saturation, v);
    if (key == "sharpen") return set_number(e.sharpen, v);
    if (key == "glow") return set_number(e.glow, v);
    // The lambda carries `this` because focus() needs the table of repeated keys; the other
    // readers are static.
    if (key == "focus") return optional_value(e.focus, v, [this](const Json& f) { return focus(f); });
    if (key == "redeye") return spots(e.redeye, v);
    if (key == "retouch") return spots(e.retouch, v);
    if (key == "trim") return optional_fixed(e.trim, v);
    return Ok();
  }

  const RepeatedKeys* repeated_;
};

// Parses text into a value, noting the objects that repeat a key.
Result<Json> parse_noting_repeats(std::string_view text, RepeatedKeys& repeated) {
  // A stack with one entry for each object still open, innermost last: the keys met so far and the
  // first one repeated. In {"fill":1,"focus":{"x":0},"fill":2} the focus entry is pushed and
  // popped before the second "fill" is compared with the outer keys.
  std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> open_objects;
  std::vector<std::string> seen_keys;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    if (event == Event::object_start) {
      open_objects.emplace_back();
    } else if (event == Event::key && !open_objects.empty()) {
      auto& [keys, first_repeat] = open_objects.back();
      // For a key event the parser passes the key itself as a string value.
      const std::string& key = parsed.get_ref<const std::string&>();
      bool seen = false;
      for (const std::string& k : keys) seen = seen || k == key;
      // Only the first repeat is kept, as the error names a single key.
      if (seen && !first_repeat) first_repeat = key;
      if (!seen) keys.push_back(key);
    } else if (event == Event::object_end && !open_objects.empty()) {
      // Recorded at the end of the object because only then does the parser pass the finished
      // object, whose map address the reader will look up.
      if (open_objects.back().second) {
        repeated[&parsed.get_ref<const Json::object_t&>()] = *open_objects.back().second;
      }
      open_objects.pop_back();
    }
    // Returning false would make the parser discard the element.
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), watch);
  } catch (const Json::out_of_range&) {
    return Err("number out of range");  // a number beyond the range of a double
  } catch (const Json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest names line and column.
    std::string what = e.what();
    // `close` is the position of the bracket, so close + 2 also takes the space after it: "[tag]
    // text" has close = 4 and loses 6 characters, leaving "text".
    if (const auto close = what.find("] "); !what.empty() && what[0] == '[' && close != std::string::npos) {
      what.erase(0, close + 2);
    }
    return Err(std::move(what));
  }
}

// The fields of a record that carry something, in declared order, with their JSON values. Both
// written forms are built from this one list so they can never disagree on what is written.
Json number_value(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }

// A non-finite element becomes null rather than being left out, so the others keep their
// positions.
template <std::size_t N>
Json array_value(const std::array<double, N>& a) {
  Json out = Json::array();
  for (double d : a) out.push_back(number_value(d));
  return out;
}

template <std::size_t N>
Json spots_value(const std::vector<std::array<double, N>>& spots) {
  Json out = Json::array();
  for (const auto& spot : spots) out.push_back(array_value(spot));
  return out;
}

// A focus that is present is written with all five plain fields, even at their defaults; only the
// colour is optional. Its arrays are plain Json for both kinds of Object, which is fine because
// they hold no keys to order.
template <class Object>
Object focus_value(const Focus& f) {
  Object out = Object::object();
  out["kind"] = f.kind;
  out["x"] = number_value(f.x);
  out["y"] = number_value(f.y);
  out["size"] = number_value(f.size);
  out["amount"] = number_value(f.amount);
  if (f.color) out["color"] = array_value(*f.color);
  return out;
}

// Object is nlohmann::ordered_json for the declared order, nlohmann::json for sorted keys.
template <class Object>
Object edit_value(const Edit& e) {
  // With ordered_json the order of the statements below is the order of the text, so a new field
  // belongs at its declared place. Fill 0.5 with effect "a" gives {"fill":0.5,"effect":"a"} in
  // that form and {"effect":"a","fill":0.5} with sorted keys.
  Object out = Object::object();
  auto number = [&](const char* key, double d) {
    if (d != 0) out[key] = number_value(d);  // 0 and -0 carry nothing; NaN does
  };
  // An optional part is written whenever it is present, even if its values change nothing;
  // dropping such parts is left to sanitize_edit.
  if (e.crop) out["crop"] = array_value(*e.crop);
  if (e.contrast) out["contrast"] = array_value(*e.contrast);
  if (e.color) out["color"] = array_value(*e.color);
  number("fill", e.fill);
  number("highlights", e.highlights);
  number("shadows", e.shadows);
  number("temp", e.temp);
  number("straighten", e.straighten);
  if (e.effect) out["effect"] = *e.effect;
  if (e.effect_color) out["effect_color"] = array_value(*e.effect_color);
  number("saturation", e.saturation);
  number("sharpen", e.sharpen);
  number("glow", e.glow);
  if (e.focus) out["focus"] = focus_value<Object>(*e.focus);
  if (!e.redeye.empty()) out["redeye"] = spots_value(e.redeye);
  if (!e.retouch.empty()) out["retouch"] = spots_value(e.retouch);
  if (e.trim) out["trim"] = array_value(*e.trim);
  return out;
}

}  // namespace

Result<Edit> edit_params_from_json(std::string_view text) {
  RepeatedKeys repeated;
  auto value = parse_noting_repeats(text, repeated);
  if (!value) return Err(value.error());
  // `repeated` points into `*value`, so both stay alive as locals until the reader has returned.
  return Reader(&repeated).edit(*value);
}

Result<std::vector<Edit>> edit_list_from_json(std::string_view text) {
  RepeatedKeys repeated;
  auto value = parse_noting_repeats(text, repeated);
  if (!value) return Err(value.error());
  return Reader(&repeated).edit_list(*value);
}

// No table is passed, because repeats can no longer be seen once the value has been parsed.
Result<Edit> edit_from_json_value(const nlohmann::json& value) { return Reader(nullptr).edit(value); }

Result<std::vector<Edit>> edit_list_from_json_value(const nlohmann::json& value) {
  return Reader(nullptr).edit_list(value);
}

Result<EditHistory> edit_history_from_json_value(const nlohmann::json& value) {
  return Reader(nullptr).history(value);
}

void serialize_edit(const Edit& edit, std::string& out) {
  out += dump_json(edit_value<nlohmann::ordered_json>(edit));
}

std::string serialize_edit(const Edit& edit) { return dump_json(edit_value<nlohmann::ordered_json>(edit)); }

// Joins the records as text, which keeps each in declared order; two neutral records give
// "[{},{}]".
std::string edit_list_to_json(const std::vector<Edit>& edits) {
  std::string out = "[";
  for (std::size_t i = 0; i < edits.size(); ++i) {
    if (i > 0) out.push_back(',');
    serialize_edit(edits[i], out);
  }
  out.push_back(']');
  return out;
}

// Assembled by hand so that "past" comes first; an object with sorted keys would put "future"
// before it.
std::string edit_history_to_json(const EditHistory& history) {
  return "{\"past\":" + edit_list_to_json(history.past) + ",\"future\":" + edit_list_to_json(history.future) + "}";
}

nlohmann::json edit_to_json_value(const Edit& edit) { return edit_value<nlohmann::json>(edit); }

std::string edit_stored_text(const Edit& edit) { return dump_json(edit_to_json_value(edit)); }

}  // namespace torvel
