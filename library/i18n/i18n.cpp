// translate_message, the lazily built message table and the process-wide locale. The table is
// built once from the two embedded catalogue documents, the first time a message is translated in
// a supported locale, and is only read afterwards, so lookups take no lock.
#include "library/i18n/i18n.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "library/i18n/messages_ja_en.h"

namespace torvel {
namespace {

bool is_supported_locale(std::string_view locale) { return locale == "ja" || locale == "en"; }

const MessageTable& message_table() {
  static std::once_flag once;
  static MessageTable table;
  // call_once makes the racing first callers wait until the one that builds the table is done.
  std::call_once(once, [] { table = init_message_table(); });
  return table;
}

const MessageParam* find_param(const MessageParams& params, std::string_view name) {
  for (const auto& p : params) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

}  // namespace

// One left-to-right pass over the template. A name runs from "{" to the first "}" after it, so it
// may itself hold "{"; inserted values are appended and never scanned again.
std::string fill_message_template(std::string_view tpl, const MessageParams& params) {
  std::string out;
  out.reserve(tpl.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = tpl.find('{', pos);
    if (open == std::string_view::npos) {
      out.append(tpl.substr(pos));
      break;
    }
    out.append(tpl.substr(pos, open - pos));
    const std::size_t close = tpl.find('}', open + 1);
    if (close == std::string_view::npos) {
      out.append(tpl.substr(open));
      break;
    }
    const std::string_view name = tpl.substr(open + 1, close - open - 1);
    if (const MessageParam* p = find_param(params, name)) {
      out.append(p->value);
    } else {
      out.append(tpl.substr(open, close - open + 1));
    }
    pos = close + 1;
  }
  return out;
}

std::string translate_message(std::string_view locale, std::string_view key, const MessageParams& params) {
  // Checked before the table is touched: an unsupported locale never builds it.
  if (!is_supported_locale(locale)) return std::string(key);
  const MessageTable& table = message_table();
  const auto entry = table.find(key);
  if (entry == table.end()) return std::string(key);
  const auto text = entry->second.find(locale);
  if (text == entry->second.end()) return std::string(key);
  return fill_message_template(text->second, params);
}

std::string join_message_list(std::string_view locale, const std::vector<std::string>& items) {
  const std::string separator = translate_message(locale, "common.list_separator");
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string to_string(const UnsupportedLocale&) { return "UnsupportedLocale"; }

Status<UnsupportedLocale> set_locale(std::string_view locale) {
  if (locale == "ja") {
    locale_flag.store(kLocaleJa, std::memory_order_relaxed);
  } else if (locale == "en") {
    locale_flag.store(kLocaleEn, std::memory_order_relaxed);
  } else {
    return Err(UnsupportedLocale{});
  }
  return {};
}

std::string_view current_locale() {
  return locale_flag.load(std::memory_order_relaxed) == kLocaleEn ? "en" : "ja";
}

std::string localised(std::string_view key, const MessageParams& params) {
  return translate_message(current_locale(), key, params);
}

Status<> load_message_json(MessageTable& table, std::string_view document) {
  const nlohmann::json root = nlohmann::json::parse(document, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return Err("localization JSON must be valid");
  if (!root.is_object()) return Err("localization root must be an object");
  for (const auto& [key, entry] : root.items()) {
    if (!entry.is_object()) return Err("localization entry must be an object");
    LocaleTexts& texts = table[key];  // an entry with no members still creates the key
    for (const auto& [locale, text] : entry.items()) {
      if (!text.is_string()) return Err("localization values must be strings");
      texts.insert_or_assign(locale, text.get<std::string>());
    }
  }
  return {};
}

MessageTable init_message_table() {
  MessageTable table;
  for (const std::string_view document : {general_message_document(), auto_tag_message_document()}) {
    if (auto loaded = load_message_json(table, document); !loaded) {
      // The documents are part of the program; a bad one is a build fault, not a run-time state.
      std::fprintf(stderr, "%s\n", loaded.error().c_str());
      std::abort();
    }
  }
  return table;
}

}  // namespace torvel
