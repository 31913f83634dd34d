// The backend's user-facing texts: the message catalogue, translate_message and the process-wide
// locale.
//
// Every text the back end shows to the user (command errors, status lines, warnings, the labels of
// the shooting-information rows) is produced from a dotted message key by translate_message, in
// Japanese ("ja", the default) or English ("en"). A message always comes back as text: a key that
// cannot be translated comes back as the key itself, so no caller handles a translation failure.
//
// The catalogue is carried as two JSON documents (messages_ja_en.cpp) and turned into the message
// table the first time a message is translated; the table is read-only afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/core/result.h"

namespace torvel {

// One named value for a placeholder: {name} in a template is replaced by value. Callers turn values
// into text first: numbers as plain decimal digits ("512"), errors as their message text, paths as
// their text.
struct MessageParam {
  std::string name;  // without braces
  std::string value;
};
using MessageParams = std::vector<MessageParam>;

// Looks up `key` in the catalogue for `locale` and fills its placeholders from `params`:
//   translate_message(current_locale(), "options.load_failed", {{"error", failure}})
// `locale` must be exactly "ja" or "en" (byte for byte); any other text returns the key unchanged
// without building the table. An unknown key, or a key without a text in that locale, also returns
// the key; there is no fallback to the other language. Placeholder rules: a name runs from "{" to
// the first "}" after it; the first parameter of that name wins; a name without a parameter stays as
// written, braces included; inserted values are never scanned again; parameters the template does
// not name are ignored. Any thread; never fails. The first call builds the table (exactly once, other
// first callers wait for it).
std::string translate_message(std::string_view locale, std::string_view key, const MessageParams& params = {});

// translate_message in the process locale (current_locale): the text of a message meant for the
// user when no command gave a locale of its own.
std::string localised(std::string_view key, const MessageParams& params = {});

// The filling step of translate_message on its own: scans `tpl` once from the start under the
// placeholder rules above and returns the filled text. Pure; never fails.
std::string fill_message_template(std::string_view tpl, const MessageParams& params);

// Joins `items` with the text of "common.list_separator" in `locale` (", " or "、"), for lists that
// go into one placeholder of a message.
std::string join_message_list(std::string_view locale, const std::vector<std::string>& items);

// The process-wide locale: 0 means Japanese ("ja"), 1 means English ("en"). It starts at 0. Written
// at start-up from the loaded options, after a successful option save (through set_locale) and by
// the fast-index helper per request; read without further ordering, so a message built while
// another thread switches the language may come out in either language.
inline constexpr std::uint8_t kLocaleJa = 0;
inline constexpr std::uint8_t kLocaleEn = 1;
inline std::atomic<std::uint8_t> locale_flag{kLocaleJa};

// The error of set_locale; it carries no data.
struct UnsupportedLocale {
  friend bool operator==(const UnsupportedLocale&, const UnsupportedLocale&) = default;
};
// The printed form of UnsupportedLocale: "UnsupportedLocale".
std::string to_string(const UnsupportedLocale&);

// "ja" sets locale_flag to 0 and "en" to 1; any other text (another case, a region part, another
// length) returns UnsupportedLocale and leaves the flag unchanged.
Status<UnsupportedLocale> set_locale(std::string_view locale);

// "en" when locale_flag is 1, "ja" otherwise. Pass this as the locale of translate_message for a
// message meant for the user, unless the command received a locale argument of its own.
std::string_view current_locale();

// The message table: key -> (locale code -> text). Locale codes are stored as they stand in the
// documents. Lookups take string_view keys without allocating.
struct MessageTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using LocaleTexts = std::unordered_map<std::string, std::string, MessageTextHash, std::equal_to<>>;
using MessageTable = std::unordered_map<std::string, LocaleTexts, MessageTextHash, std::equal_to<>>;

// Merges one catalogue document into `table`. Every member of the root maps a key to an entry
// object (an empty entry still creates the key); every member of an entry maps a locale code to a
// string, replacing the text an earlier document stored for the same key and locale while keeping
// the key's other locales. On bad data it returns the reason and may leave `table` partly filled:
// "localization JSON must be valid", "localization root must be an object", "localization entry
// must be an object" or "localization values must be strings". For the program's own documents
// these cannot happen; init_message_table stops the program on them.
Status<> load_message_json(MessageTable& table, std::string_view document);

// Builds the message table from the general document and then the automatic-tag document. Stops
// the program (message on standard error, abort) if either document is bad. Called once, from
// translate_message.
MessageTable init_message_table();

}  // namespace torvel
