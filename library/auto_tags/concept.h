// One entry of the built-in concept catalogue: the text filter of the listings matches search
// words against its names, and the automatic-tag reader shows its label. The catalogue itself
// (the embedded document, its loading and checks) is concept_catalogue.h; the functions here
// take the concepts as a span in catalogue order, so that tests pass a few concepts of their own.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvel {

struct Concept {
  std::string id;  // stored in auto_tag.concept_id; compared byte for byte
  std::string ja;  // Japanese label, the fallback label
  std::string en;  // English label
  std::vector<std::pair<std::string, std::string>> labels;  // locale key -> label
  std::vector<std::string> aliases;                         // further names, both languages
  bool automatic = true;                // false: never scored nor suggested, but still a known id with labels
  std::optional<std::string> parent{};  // id of the more general concept
  std::optional<std::string> exclusive_group{};  // concepts of one group exclude each other
  // Carried, consulted by nothing: why the concept is not automatic (Japanese), its grouping word,
  // a short English description.
  std::optional<std::string> automatic_reason{};
  std::string category{};
  std::string description{};
};

// The label to show for `concept` in `locale`: the label of the locale key (ASCII letters
// lower-cased, "_" turned into "-"), else of its primary part before the first "-", else `en`
// when the key starts with "en", else `ja`. "EN_us" and "english" give the English label, "fr"
// the Japanese one.
const std::string& concept_label(const Concept& entry, std::string_view locale);

// The concept whose id equals `id` byte for byte, or null.
const Concept* find_concept(std::span<const Concept> concepts, std::string_view id);

}  // namespace torvel
