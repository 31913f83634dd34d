// The concept catalogue of automatic tagging: the vocabulary document's format and checks, and the
// read-only look-ups the rest of the program uses. The document is one JSON object with the keys
// schema_version (1), vocab_rev (kAutoTagVocabRev), source, concepts, non_automatic; only the
// first two and the concepts are read, every other key is skipped whatever it holds. A concept is
// an object with the members id, automatic, automatic_reason, category, parent, exclusive_group,
// ja, en, labels, description, aliases, or an array of exactly those eleven values in that order.
//
// The catalogue keeps the concepts sorted by id in ascending byte order ("-" before "_" before
// letters); that order is also the order of the prompts and of the concept embeddings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/auto_tags/concept.h"
#include "library/core/result.h"

namespace torvel {

// The vocabulary revision every stored scan, sidecar snapshot and labels request carries.
inline constexpr std::int64_t kAutoTagVocabRev = 6;
inline constexpr std::uint32_t kAutoTagSchemaVersion = 1;

struct AutoTagCatalogue {
  std::uint32_t schema_version = 0;
  std::int64_t vocab_rev = 0;
  std::vector<Concept> concepts;  // catalogue order
  // Indexes into `concepts` of the automatic ones, in catalogue order.
  std::vector<std::size_t> automatic;
};

// Reads and checks a catalogue document. The errors, in the order the checks run:
// "auto-tag catalogue JSON is invalid: ..." (not JSON, a wrong type, a required key missing, a
// read key given twice in one object, a number out of range), "unsupported auto-tag catalogue
// schema: found N, expected 1", "auto-tag catalogue revision mismatch: found N, expected 6",
// "auto-tag catalogue ID is empty or duplicated", "auto-tag catalogue label is missing" (en or ja
// blank), "auto-tag catalogue parent ID is missing". Pure; any thread.
Result<AutoTagCatalogue> parse_auto_tag_catalogue(std::string_view document);

// The process's catalogue, parsed from the embedded document on first use (one thread parses,
// the others wait). A failed load is kept: every call then fails with the same text. The
// catalogue lives until the process ends and is read without locks.
Result<const AutoTagCatalogue*> auto_tag_catalogue();

// The concepts of auto_tag_catalogue(), for the listings' text filter and labels.
Result<std::span<const Concept>> auto_tag_concepts();

// The concept whose id equals `id` byte for byte, or null.
const Concept* find_concept(const AutoTagCatalogue& catalogue, std::string_view id);

// The automatic concepts in catalogue order.
std::vector<const Concept*> automatic_concepts(const AutoTagCatalogue& catalogue);

// The sentence the worker embeds for a concept: "A photo of {en}." when the ASCII-lower-cased
// locale starts with "en", else "写真に{ja}が写っています。".
std::string concept_prompt(const Concept& entry, std::string_view locale);

}  // namespace torvel
