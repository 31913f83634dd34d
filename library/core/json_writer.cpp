// The compact JSON forms: shortest round-trip numbers and fixed string escapes.
#include "library/core/json_writer.h"

#include "library/core/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace torvel {
namespace {

// Lays out a number from its shortest decimal digits and exponent: value = digits × 10^exp.
// `max_int_digits` is how many digits may stand before the point before an exponent is used
// (16 for f64, 13 for f32); `min_frac_exp` how far below 1 plain decimals go (-5 or -6).
void layout_decimal(std::string& out, bool negative, std::string_view digits, int exp, int max_int_digits,
                    int min_point) {
  if (negative) out.push_back('-');
  const int length = static_cast<int>(digits.size());
  // Digits "125" with exp -1 give point 2, hence "12.5"; a point of zero or less means that many
  // zeros follow "0." before the first digit.
  const int point = length + exp;  // position of the decimal point within the digits
  // With a limit of 16, 1e15 has point 16 and is written out with its zeros and ".0", while 1e16
  // has point 17 and falls through to the exponent form.
  if (exp >= 0 && point <= max_int_digits) {
    out.append(digits);
    out.append(static_cast<size_t>(exp), '0');
    out.append(".0");
  } else if (point > 0 && point <= max_int_digits) {
    out.append(digits.substr(0, static_cast<size_t>(point)));
    out.push_back('.');
    out.append(digits.substr(static_cast<size_t>(point)));
  } else if (point > min_point && point <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits);
  } else {
    // One digit stands before the point, so the written exponent is point - 1: digits "15" with
    // exp -8 give point -6 and "1.5e-7". A single digit gets no point, as in "1e21".
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('e');
    out.append(std::to_string(point - 1));
  }
}

// Gets the shortest round-trip digits from std::to_chars, splits them into sign, digits and
// exponent, and leaves the placing of the point to layout_decimal. F decides which digits are
// shortest, so a float must not be widened to double on the way here.
template <class F>
void append_float(std::string& out, F value, int max_int_digits, int min_point) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // Both zeros compare equal to 0, so the sign has to come from signbit.
  if (value == 0) {
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci[0] == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // to_chars writes "e+21", but from_chars accepts no leading plus; left in place, it would make
  // the parse fail and the exponent stay 0.
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // "1.5e-07" gives digits "15" and exponent -7, so exp becomes -7 - 1 = -8.
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // mantissa d.ddd × 10^exponent == digits × 10^(exponent - (len - 1))
  const int exp = exponent - static_cast<int>(digits.size() - 1);
  layout_decimal(out, negative, digits, exp, max_int_digits, min_point);
}

// Recursive writer shared by both nlohmann types; members come out in the iteration order of the
// value's own container. Recursion goes as deep as the value is nested.
template <class J>
void dump_value(std::string& out, const J& v) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::null:
    case value_t::discarded: out.append("null"); return;
    case value_t::boolean: out.append(v.template get<bool>() ? "true" : "false"); return;
    case value_t::number_integer: out.append(std::to_string(v.template get<int64_t>())); return;
    // Kept apart from the signed case so that numbers above the int64 maximum keep their value.
    case value_t::number_unsigned: out.append(std::to_string(v.template get<uint64_t>())); return;
    case value_t::number_float: append_json_f64(out, v.template get<double>()); return;
    case value_t::string: append_json_string(out, v.template get_ref<const std::string&>()); return;
    case value_t::binary: {
      // No JSON form of its own: written as an array of byte values.
      out.push_back('[');
      bool first = true;
      for (auto b : v.get_binary()) {
        if (!first) out.push_back(',');
        first = false;
        out.append(std::to_string(static_cast<unsigned>(b)));
      }
      out.push_back(']');
      return;
    }
    case value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        dump_value(out, item);
      }
      out.push_back(']');
      return;
    }
    case value_t::object: {
      out.push_back('{');
      bool first = true;
      // Uses explicit iterators because a range-for over an object yields the values without their
      // keys.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, it.key());
        out.push_back(':');
        dump_value(out, it.value());
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

// Each pass of the loop consumes at least one byte: a run of plain bytes, one UTF-8 sequence, one
// invalid byte or one escaped character. Runs stop at every byte that needs a decision, so the
// code below a run sees only those.
void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    // A run of bytes written as they are goes out in one append.
    size_t plain = i;
    while (plain < s.size()) {
      const auto b = static_cast<unsigned char>(s[plain]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++plain;
    }
    if (plain > i) {
      out.append(s.data() + i, plain - i);
      i = plain;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t n = utf8_sequence_length(s, i);
      // Only one byte is skipped for each U+FFFD, so decoding resumes at the very next byte and
      // valid text after a bad byte is kept.
      if (n == 0) {
        out.append("\xEF\xBF\xBD");
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out.append(buf);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void append_json_f64(std::string& out, double value) { append_float(out, value, 16, -5); }
void append_json_f32(std::string& out, float value) { append_float(out, value, 13, -6); }

std::string json_string(std::string_view utf8) {
  std::string out;
  append_json_string(out, utf8);
  return out;
}
std::string json_f64(double value) {
  std::string out;
  append_json_f64(out, value);
  return out;
}
std::string json_f32(float value) {
  std::string out;
  append_json_f32(out, value);
  return out;
}

std::string dump_json(const nlohmann::ordered_json& value) {
  std::string out;
  dump_value(out, value);
  return out;
}
std::string dump_json(const nlohmann::json& value) {
  std::string out;
  dump_value(out, value);
  return out;
}

// Runs before every key and value and decides on the comma. A value right after its key takes
// none, since key() has already placed the one for the pair; at top level no container is open, so
// none is written either.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::begin_object() {
  // Must run before the push: it settles the comma in the parent's entry. Run afterwards, it would
  // mark the new container as non-empty and its first member would get a leading comma.
  before_value();
  out_.push_back('{');
  first_.push_back(true);
  return *this;
}
// Needs a matching begin_object(), since popping an empty first_ is undefined. The parent's entry
// was already cleared when this object began, so the next sibling gets its comma.
JsonWriter& JsonWriter::end_object() {
  out_.push_back('}');
  first_.pop_back();
  return *this;
}
JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}
JsonWriter& JsonWriter::end_array() {
  out_.push_back(']');
  first_.pop_back();
  return *this;
}
// The flag set here lasts until the next value, container or raw text, which then follows the
// colon directly. In {"a":1,"b":2} the comma is written by the call for "b", not by the one for 2.
JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}
JsonWriter& JsonWriter::value(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}
JsonWriter& JsonWriter::value(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
  return *this;
}
JsonWriter& JsonWriter::value(int64_t n) {
  before_value();
  out_.append(std::to_string(n));
  return *this;
}
JsonWriter& JsonWriter::value(uint64_t n) {
  before_value();
  out_.append(std::to_string(n));
  return *this;
}
JsonWriter& JsonWriter::value(double d) {
  before_value();
  append_json_f64(out_, d);
  return *this;
}
// Has its own name because a float passed to value() would be promoted to double and 0.1f would
// come out with its long f64 digits.
JsonWriter& JsonWriter::value_f32(float f) {
  before_value();
  append_json_f32(out_, f);
  return *this;
}
JsonWriter& JsonWriter::null() {
  before_value();
  out_.append("null");
  return *this;
}
// The text is appended unparsed, so it must be exactly one complete JSON value for the document to
// stay well formed.
JsonWriter& JsonWriter::raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
  return *this;
}

}  // namespace torvel
