// Reading the catalogue document. The JSON reader keeps the last of two equal keys without a word,
// so a parser callback watches the keys of the two kinds of object whose members are read (the
// document itself and each concept object) and refuses a read key given twice; the members are
// then taken one by one with their types checked, and the catalogue checks run on the sorted list.
#include "library/auto_tags/concept_catalogue.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "library/unicode/unicode_text.h"

namespace torvel {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 3> kTopKeys = {"schema_version", "vocab_rev", "concepts"};
// The order is a contract: read_member picks the field by position in this list, and a concept
// written as an array gives its values in the same order. A change here needs the same change in
// read_member's cases.
constexpr std::array<std::string_view, 11> kConceptKeys = {
    "id", "automatic", "automatic_reason", "category",    "parent", "exclusive_group",
    "ja", "en",        "labels",           "description", "aliases"};

// A type of its own, so that read_concept can catch just the errors raised here and add the
// concept's position, while exceptions of the JSON library pass on to parse_auto_tag_catalogue.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Tracks where the parser is, to find a read key given twice.
class DuplicateKeyWatch {
 public:
  // Keeps one frame per open object or array, pushed at its start and popped at its end, so the
  // back frame is always the container being read. Always returns true, because false would make
  // the parser drop the value; a duplicate is reported by throwing instead, which ends the parse.
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: frames_.push_back(Frame{kind_of_new(), {}, {}}); break;
      case json::parse_event_t::array_start: {
        Kind kind = Kind::Other;
        // The key event comes before its value, so last_key names the member whose array opens
        // now. Only the "concepts" array directly in the document counts; an array of that name
        // deeper down is of kind Other.
        if (!frames_.empty() && frames_.back().kind == Kind::Top && frames_.back().last_key == "concepts") {
          kind = Kind::ConceptList;
        }
        frames_.push_back(Frame{kind, {}, {}});
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case json::parse_event_t::key: {
        Frame& frame = frames_.back();
        frame.last_key = parsed.get<std::string>();
        // Only keys that are read later are watched. An unknown key may repeat, and so may a
        // locale key inside labels, whose object is of kind Other; there the last value wins.
        const bool read = (frame.kind == Kind::Top && is_one_of(kTopKeys, frame.last_key)) ||
                          (frame.kind == Kind::Concept && is_one_of(kConceptKeys, frame.last_key));
        if (read && !frame.seen.insert(frame.last_key).second) {
          throw ReadError("duplicate key \"" + frame.last_key + "\"");
        }
        break;
      }
      case json::parse_event_t::value: break;
    }
    return true;
  }

 private:
  enum class Kind { Top, ConceptList, Concept, Other };
  struct Frame {
    Kind kind;
    std::set<std::string> seen;
    std::string last_key;
  };

  template <std::size_t N>
  static bool is_one_of(const std::array<std::string_view, N>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }
  // The outermost object is the document, and an object directly inside the concept list is a
  // concept. Any other object, such as labels, gets no duplicate check.
  Kind kind_of_new() const {
    if (frames_.empty()) return Kind::Top;
    return frames_.back().kind == Kind::ConceptList ? Kind::Concept : Kind::Other;
  }

  std::vector<Frame> frames_;
};

// Declared as not returning, so the readers can test a type, call this and then use the value
// without an else branch.
[[noreturn]] void fail(const std::string& what) { throw ReadError(what); }

std::string read_text(const json& value, std::string_view name) {
  if (!value.is_string()) fail(std::string(name) + " must be a string");
  return value.get<std::string>();
}

// Only null becomes an absent value; an empty string is kept as a present, empty text.
std::optional<std::string> read_optional_text(const json& value, std::string_view name) {
  if (value.is_null()) return std::nullopt;
  return read_text(value, name);
}

bool read_bool(const json& value, std::string_view name) {
  if (!value.is_boolean()) fail(std::string(name) + " must be a boolean");
  return value.get<bool>();
}

std::vector<std::pair<std::string, std::string>> read_labels(const json& value) {
  if (!value.is_object()) fail("labels must be an object");
  std::vector<std::pair<std::string, std::string>> labels;
  // The JSON library's default object is ordered by key, so the labels come out in key order and
  // not in the order of the document.
  for (const auto& [key, text] : value.items()) labels.emplace_back(key, read_text(text, "a label"));
  return labels;
}

std::vector<std::string> read_aliases(const json& value) {
  if (!value.is_array()) fail("aliases must be an array");
  std::vector<std::string> aliases;
  for (const json& alias : value) aliases.push_back(read_text(alias, "an alias"));
  return aliases;
}

// Member i of the concept's record (the order of kConceptKeys).
void read_member(Concept& entry, std::size_t i, const json& value) {
  switch (i) {
    case 0: entry.id = read_text(value, "id"); break;
    case 1: entry.automatic = read_bool(value, "automatic"); break;
    case 2: entry.automatic_reason = read_optional_text(value, "automatic_reason"); break;
    case 3: entry.category = read_text(value, "category"); break;
    case 4: entry.parent = read_optional_text(value, "parent"); break;
    case 5: entry.exclusive_group = read_optional_text(value, "exclusive_group"); break;
    case 6: entry.ja = read_text(value, "ja"); break;
    case 7: entry.en = read_text(value, "en"); break;
    case 8: entry.labels = read_labels(value); break;
    case 9: entry.description = read_text(value, "description"); break;
    case 10: entry.aliases = read_aliases(value); break;
    default: break;
  }
}

// Accepts a concept as an object with named members or as an array of values alone. The index is
// the position in the document, before sorting, so a message such as "concept 3: missing ja" leads
// to the fourth entry.
Concept read_concept(const json& value, std::size_t index) {
  Concept entry;
  const std::string where = "concept " + std::to_string(index) + ": ";
  try {
    if (value.is_array()) {
      // The exact count stands in for the test of required members: position alone tells which
      // field a value belongs to, so none may be left out. An optional text without a value is
      // written as null.
      if (value.size() != kConceptKeys.size()) fail("an array concept needs exactly 11 values");
      for (std::size_t i = 0; i < kConceptKeys.size(); ++i) read_member(entry, i, value[i]);
      return entry;
    }
    if (!value.is_object()) fail("a concept must be an object or an array");
    // The members not listed here may be absent and then keep the defaults of Concept; a concept
    // without "automatic", for example, is automatic.
    for (const std::string_view required : {"id", "category", "ja", "en", "aliases"}) {
      if (!value.contains(required)) fail("missing " + std::string(required));
    }
    for (std::size_t i = 0; i < kConceptKeys.size(); ++i) {
      const auto found = value.find(kConceptKeys[i]);
      if (found != value.end()) read_member(entry, i, *found);
    }
  } catch (const ReadError& error) {
    fail(where + error.what());
  }
  return entry;
}

const json& required_member(const json& document, std::string_view key) {
  const auto found = document.find(key);
  if (found == document.end()) fail("missing " + std::string(key));
  return *found;
}

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

}  // namespace

Result<AutoTagCatalogue> parse_auto_tag_catalogue(std::string_view document) {
  AutoTagCatalogue catalogue;
  try {
    // The watch runs while the text is parsed, since the finished tree no longer shows that a key
    // was given twice. Its ReadError passes through the parser to the handler below.
    const json root = json::parse(document.begin(), document.end(), DuplicateKeyWatch{});
    if (!root.is_object()) fail("the document must be an object");
    const json& schema = required_member(root, "schema_version");
    // The unsigned test comes first and turns away negative numbers and fractions, so the value
    // can be read as 64 bits and compared with the 32-bit limit before it is narrowed.
    if (!schema.is_number_unsigned() || schema.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      fail("schema_version must be an unsigned 32-bit integer");
    }
    const json& rev = required_member(root, "vocab_rev");
    // The library also counts unsigned numbers as integers, so the type test below would accept
    // 9223372036854775808, one above the signed maximum, and reading it would wrap to a negative
    // revision. This range test has to stand beside it.
    if (rev.is_number_unsigned() && rev.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
      fail("vocab_rev must be a signed 64-bit integer");
    }
    if (!rev.is_number_integer()) fail("vocab_rev must be a signed 64-bit integer");
    const json& concepts = required_member(root, "concepts");
    if (!concepts.is_array()) fail("concepts must be an array");
    catalogue.schema_version = static_cast<std::uint32_t>(schema.get<std::uint64_t>());
    catalogue.vocab_rev = rev.get<std::int64_t>();
    catalogue.concepts.reserve(concepts.size());
    for (std::size_t i = 0; i < concepts.size(); ++i) {
      catalogue.concepts.push_back(read_concept(concepts[i], i));
    }
  } catch (const ReadError& error) {
    return Err(std::string("auto-tag catalogue JSON is invalid: ") + error.what());
  } catch (const json::exception& error) {
    return Err(std::string("auto-tag catalogue JSON is invalid: ") + error.what());
  }

  // Schema and revision are compared before the concepts are checked, so a document of another
  // edition is reported as such and not by some fault in its entries.
  if (catalogue.schema_version != kAutoTagSchemaVersion) {
    return Err("unsupported auto-tag catalogue schema: found " + std::to_string(catalogue.schema_version) +
               ", expected " + std::to_string(kAutoTagSchemaVersion));
  }
  if (catalogue.vocab_rev != kAutoTagVocabRev) {
    return Err("auto-tag catalogue revision mismatch: found " + std::to_string(catalogue.vocab_rev) +
               ", expected " + std::to_string(kAutoTagVocabRev));
  }
  // find_concept searches by halves and relies on this order. Sorting must also come before the
  // automatic positions are collected and before the id set takes views of the strings, as moving
  // the entries would spoil both.
  std::stable_sort(catalogue.concepts.begin(), catalogue.concepts.end(),
                   [](const Concept& a, const Concept& b) { return a.id < b.id; });

  std::unordered_set<std::string_view> ids;
  ids.reserve(catalogue.concepts.size());
  for (const Concept& entry : catalogue.concepts) {
    if (entry.id.empty() || !ids.insert(entry.id).second) {
      return Err("auto-tag catalogue ID is empty or duplicated");
    }
    if (is_blank(entry.en) || is_blank(entry.ja)) return Err("auto-tag catalogue label is missing");
  }
  // A second pass, because a parent may sort after its child: the id set has to be complete before
  // a parent is looked up in it.
  for (std::size_t i = 0; i < catalogue.concepts.size(); ++i) {
    const Concept& entry = catalogue.concepts[i];
    if (entry.parent && !ids.contains(*entry.parent)) return Err("auto-tag catalogue parent ID is missing");
    // Positions are stored instead of pointers, so they stay right when the catalogue is moved or
    // copied into the result. They rise with the loop, which keeps automatic concepts in id order.
    if (entry.automatic) catalogue.automatic.push_back(i);
  }
  return catalogue;
}

// Needs the concepts sorted by id, as parse_auto_tag_catalogue leaves them. lower_bound gives the
// first id not less than the one sought, which may be a different id or the end, hence both tests.
const Concept* find_concept(const AutoTagCatalogue& catalogue, std::string_view id) {
  const auto found = std::lower_bound(catalogue.concepts.begin(), catalogue.concepts.end(), id,
                                      [](const Concept& entry, std::string_view key) { return entry.id < key; });
  if (found == catalogue.concepts.end() || found->id != id) return nullptr;
  return &*found;
}

// The pointers lead into the given catalogue, so it must outlive the list and its concepts must
// not be changed meanwhile.
std::vector<const Concept*> automatic_concepts(const AutoTagCatalogue& catalogue) {
  std::vector<const Concept*> list;
  list.reserve(catalogue.automatic.size());
  for (const std::size_t i : catalogue.automatic) list.push_back(&catalogue.concepts[i]);
  return list;
}

// Looks only at the first two letters, in either case: "EN_us" gives the English sentence, while
// "fr" or an empty locale gives the Japanese one. The labels member is not consulted, unlike in
// concept_label.
std::string concept_prompt(const Concept& entry, std::string_view locale) {
  const bool english =
      locale.size() >= 2 && (locale[0] == 'e' || locale[0] == 'E') && (locale[1] == 'n' || locale[1] == 'N');
  if (english) return "A photo of " + entry.en + ".";
  return "写真に" + entry.ja + "が写っています。";
}

}  // namespace torvel
