// A user-facing text kept for showing later, such as the text of a status record that the page
// asks for again and again. Keeping the message key with its parameters, instead of the text of
// the language in use when the record was written, lets every showing translate it anew, so the
// text follows a change of the interface language.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/i18n/i18n.h"

namespace torvel {

struct LocalParam;

class LocalText {
 public:
  LocalText() = default;
  // A text shown as it is in every language: a system's or a worker's own words.
  LocalText(std::string fixed);  // NOLINT(google-explicit-constructor)
  LocalText(const char* fixed);  // NOLINT(google-explicit-constructor)

  // The catalogue message `key` with its parameters, translated when shown. Parameter values are
  // texts already (a cause's own words stay as they are).
  static LocalText message(std::string key, MessageParams params = {});

  // Adds a parameter that is itself a kept text (a cause the program words), translated with it.
  LocalText& with(std::string name, LocalText value);

  // The text in `locale` ("ja" or "en"): translate_message of the key, or the fixed text.
  std::string in(std::string_view locale) const;
  // The text in the process locale of the moment.
  std::string shown() const { return in(current_locale()); }

  friend bool operator==(const LocalText& a, const LocalText& b);
  // What a user would read now against a text.
  friend bool operator==(const LocalText& a, const std::string& b) { return a.shown() == b; }
  friend bool operator==(const LocalText& a, const char* b) { return a.shown() == b; }
  // The text shown now (test failure messages).
  friend std::ostream& operator<<(std::ostream& out, const LocalText& text);

 private:
  std::string key_;  // empty: the fixed text
  MessageParams params_;
  std::vector<LocalParam> nested_;  // after params_, in the order added
  std::string fixed_;
};

struct LocalParam {
  std::string name;
  LocalText value;
};

// Defined once LocalParam is complete: each body may destroy `nested_`.
inline LocalText::LocalText(std::string fixed) : fixed_(std::move(fixed)) {}
inline LocalText::LocalText(const char* fixed) : fixed_(fixed) {}

inline LocalText LocalText::message(std::string key, MessageParams params) {
  LocalText text;
  text.key_ = std::move(key);
  text.params_ = std::move(params);
  return text;
}

}  // namespace torvel
