// Label choice of a concept.
#include "library/auto_tags/concept.h"

namespace torvel {
namespace {

// Compares exactly, while concept_label passes a lower-cased key with hyphens. A label is
// therefore found only when its own key is written that way, such as "pt-br".
const std::string* label_for_key(const Concept& entry, std::string_view key) {
  for (const auto& [label_key, text] : entry.labels) {
    if (label_key == key) return &text;
  }
  return nullptr;
}

}  // namespace

const std::string& concept_label(const Concept& entry, std::string_view locale) {
  std::string key(locale);
  for (char& ch : key) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch == '_') ch = '-';
  }
  if (const std::string* exact = label_for_key(entry, key)) return *exact;
  // Without a hyphen, find gives npos and substr the whole key, so the second lookup merely
  // repeats the first.
  const std::string_view primary = std::string_view(key).substr(0, key.find('-'));
  if (const std::string* general = label_for_key(entry, primary)) return *general;
  if (key.size() >= 2 && key.starts_with("en")) return entry.en;
  return entry.ja;
}

const Concept* find_concept(std::span<const Concept> concepts, std::string_view id) {
  for (const Concept& entry : concepts) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

}  // namespace torvel
