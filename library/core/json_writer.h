// Compact JSON text with fixed number and string forms, for documents whose bytes matter (the
// options record, sidecars, command answers that tests compare byte for byte).
//
// Numbers: the shortest text that reads back to the same value; whole values keep ".0" ("5.0");
// very large or small magnitudes use an exponent without "+" ("1e21", "1.5e-7"). A float (f32) is
// written from its own shortest digits, so 0.1f is "0.1", not "0.10000000149011612". NaN and
// infinities have no JSON form and are written as null.
// Strings: '"' and '\' escaped; \b \t \n \f \r; other control bytes as \u00xx (lower-case hex);
// everything else, non-ASCII included, as raw UTF-8. Invalid UTF-8 becomes U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace torvel {

void append_json_string(std::string& out, std::string_view utf8);
void append_json_f64(std::string& out, double value);
void append_json_f32(std::string& out, float value);

std::string json_string(std::string_view utf8);
std::string json_f64(double value);
std::string json_f32(float value);

// Writes an nlohmann value compactly with the forms above, keeping the object member order of
// the value (use nlohmann::ordered_json where the order is fixed). Floating values are f64.
std::string dump_json(const nlohmann::ordered_json& value);
std::string dump_json(const nlohmann::json& value);

// A streaming writer for records written member by member, commas placed automatically.
//   JsonWriter w; w.begin_object(); w.key("a"); w.value(1); w.end_object(); w.take();
class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(bool b);
  JsonWriter& value(int64_t n);
  JsonWriter& value(uint64_t n);
  JsonWriter& value(int n) { return value(static_cast<int64_t>(n)); }
  JsonWriter& value(unsigned n) { return value(static_cast<uint64_t>(n)); }
  JsonWriter& value(long long n) { return value(static_cast<int64_t>(n)); }
  JsonWriter& value(unsigned long long n) { return value(static_cast<uint64_t>(n)); }
  JsonWriter& value(double d);
  JsonWriter& value_f32(float f);
  JsonWriter& null();
  // The held value as above, or null when there is none.
  template <class T>
  JsonWriter& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }
  // Inserts already-formed JSON text as one value.
  JsonWriter& raw(std::string_view json_text);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  std::string out_;
  // One entry per open container: true while it has no member yet.
  std::vector<bool> first_;
  bool after_key_ = false;
};

}  // namespace torvel
