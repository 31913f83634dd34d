// The built-in vocabulary as the program loads it: its rules, counts and order, the rows the
// format's description names, and the document's exact bytes.
#include "library/auto_tags/embedded_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "library/auto_tags/concept_catalogue.h"

namespace torvel {
namespace {

// Binary mode keeps CR LF pairs intact on platforms that translate line ends. A file that cannot
// be opened yields an empty string, so the caller's comparison fails.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Returns a reference to the catalogue that the loaded result points to, not a copy, so that
// object has to outlive the local result. On failure the static empty catalogue keeps the
// reference valid and the test goes on to fail on its contents.
const AutoTagCatalogue& builtin() {
  auto loaded = auto_tag_catalogue();
  EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error());
  static const AutoTagCatalogue empty;
  return loaded ? **loaded : empty;
}

TEST(BuiltinCatalogue, EmbedsTheGeneratedDocumentByteForByteWithCrlfLines) {
  const std::string_view doc = embedded_catalogue_document();
  EXPECT_EQ(doc, file_bytes(TORVEL_CONCEPT_CATALOGUE_JSON));
  ASSERT_GE(doc.size(), 2u);
  EXPECT_TRUE(doc.ends_with("}\r\n"));
  for (std::size_t i = doc.find('\n'); i != std::string_view::npos; i = doc.find('\n', i + 1)) {
    ASSERT_EQ(doc[i - 1], '\r') << "a line ending without CR at byte " << i;
  }
  // ordered_json keeps members as written; the plain json type would sort the keys and hide a
  // change of order.
  const auto json = nlohmann::ordered_json::parse(doc);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"schema_version", "vocab_rev", "source", "concepts", "non_automatic"}));
  EXPECT_EQ(json["source"]["production_approved"], false);
  EXPECT_TRUE(json["source"]["upstream_warning"].is_string());
  std::vector<std::string> member_order;
  for (const auto& [key, value] : json["concepts"][0].items()) member_order.push_back(key);
  // Checked on the first concept only. There is no description member, which the loader reads as
  // an empty text.
  EXPECT_EQ(member_order, (std::vector<std::string>{"id", "automatic", "automatic_reason", "category", "parent",
                                                    "exclusive_group", "ja", "en", "labels", "aliases"}));
}

TEST(BuiltinCatalogue, HoldsTheConceptIdsInOrderWith3614Automatic) {
  const AutoTagCatalogue& catalogue = builtin();
  std::istringstream ids(file_bytes(TORVEL_CONCEPT_IDS));
  std::vector<std::string> expected;
  // Splits on white space, so the list needs one ID per word; the order matters, as the whole
  // sequence is compared below.
  for (std::string id; ids >> id;) expected.push_back(id);
  ASSERT_EQ(expected.size(), 3634u);
  std::vector<std::string> actual;
  for (const Concept& c : catalogue.concepts) actual.push_back(c.id);
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(automatic_concepts(catalogue).size(), 3614u);

  std::set<std::string> manual;
  for (const Concept& c : catalogue.concepts) {
    if (!c.automatic) manual.insert(c.id);
  }
  // These twenty are the difference between 3634 concepts and 3614 automatic ones. A change to the
  // set must change the count above as well.
  EXPECT_EQ(manual,
            (std::set<std::string>{
                "adult",     "baby",    "beach_activity", "boy",         "bride",          "bridesmaid", "child",
                "cityscape", "couple",  "couple-photo",   "flower-girl", "girl",           "groom",      "macro",
                "man",       "newborn", "teenager",       "toddler",     "wedding-couple", "woman"}));
  // The "non_automatic" section repeats data held in the concepts, so it is read from the raw JSON
  // and compared field by field. The set comparison at the end catches a missing entry as well as
  // an extra one.
  const auto json = nlohmann::json::parse(embedded_catalogue_document());
  std::set<std::string> listed;
  for (const auto& entry : json["non_automatic"]) {
    listed.insert(entry["id"].get<std::string>());
    const Concept* c = find_concept(catalogue, entry["id"].get<std::string>());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(entry["ja"], c->ja);
    EXPECT_EQ(entry["en"], c->en);
    EXPECT_EQ(entry["reason"], c->automatic_reason.value_or(""));
  }
  EXPECT_EQ(listed, manual);
}

TEST(BuiltinCatalogue, EveryConceptHasBothLabelsItsAliasesAndAChainWithoutCycle) {
  const AutoTagCatalogue& catalogue = builtin();
  for (const Concept& c : catalogue.concepts) {
    EXPECT_EQ(c.labels, (std::vector<std::pair<std::string, std::string>>{{"en", c.en}, {"ja", c.ja}})) << c.id;
    // The order is checked first because the lines below depend on it: adjacent_find sees only
    // neighbouring duplicates, and binary_search needs sorted input.
    EXPECT_TRUE(std::is_sorted(c.aliases.begin(), c.aliases.end())) << c.id;
    EXPECT_EQ(std::adjacent_find(c.aliases.begin(), c.aliases.end()), c.aliases.end()) << c.id;
    EXPECT_TRUE(std::binary_search(c.aliases.begin(), c.aliases.end(), c.en)) << c.id;
    EXPECT_TRUE(std::binary_search(c.aliases.begin(), c.aliases.end(), c.ja)) << c.id;
    EXPECT_FALSE(c.category.empty()) << c.id;
    // A reason is present exactly when the concept is not automatic.
    EXPECT_EQ(c.automatic_reason.has_value(), !c.automatic) << c.id;
    // Collects the concept and its ancestors. Inserting an ID already there fails, which ends the
    // walk on a cycle that would otherwise loop forever.
    std::set<std::string> chain{c.id};
    for (const Concept* at = &c; at->parent;) {
      ASSERT_TRUE(chain.insert(*at->parent).second) << "a cycle through " << c.id;
      at = find_concept(catalogue, *at->parent);
      ASSERT_NE(at, nullptr) << c.id;
    }
    // Five IDs are the concept itself plus four ancestors. "american-shorthair" reaches this
    // limit: cat, feline, mammal, animal.
    EXPECT_LE(chain.size(), 5u) << c.id << ": more than four links";
  }
}

TEST(BuiltinCatalogue, TheNamedRowsAndChains) {
  const AutoTagCatalogue& catalogue = builtin();
  // Adds the parent's ID before looking it up, so a parent that is not in the catalogue would
  // still show in the list before the walk ends. It has no guard of its own against cycles.
  const auto chain = [&](const std::string& id) {
    std::vector<std::string> ids{id};
    for (const Concept* c = find_concept(catalogue, id); c && c->parent; c = find_concept(catalogue, *c->parent)) {
      ids.push_back(*c->parent);
    }
    return ids;
  };
  EXPECT_EQ(chain("american-shorthair"),
            (std::vector<std::string>{"american-shorthair", "cat", "feline", "mammal", "animal"}));
  EXPECT_EQ(chain("dog"), (std::vector<std::string>{"dog", "mammal", "animal"}));

  const Concept* abalone = find_concept(catalogue, "abalone");
  ASSERT_NE(abalone, nullptr);
  EXPECT_EQ(abalone->parent, "snail");
  // Category and parent are separate fields that happen to agree here; "accessory" below has a
  // category but no parent.
  EXPECT_EQ(abalone->category, "snail");
  EXPECT_EQ(abalone->aliases, (std::vector<std::string>{"abalone", "アワビ"}));
  EXPECT_EQ(concept_prompt(*abalone, "ja"), "写真にアワビが写っています。");
  const Concept* accessory = find_concept(catalogue, "accessory");
  ASSERT_NE(accessory, nullptr);
  EXPECT_EQ(accessory->parent, std::nullopt);
  EXPECT_EQ(accessory->category, "object");
  const Concept* group = find_concept(catalogue, "group_photo");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->ja, "集合写真");
  // The ID is not derived from the label: "group_photo" is shown as "group portrait".
  EXPECT_EQ(group->en, "group portrait");
  EXPECT_TRUE(std::binary_search(group->aliases.begin(), group->aliases.end(), "記念写真"));
  const Concept* adult = find_concept(catalogue, "adult");
  ASSERT_NE(adult, nullptr);
  // A concept that is not automatic still has its place in the parent chain.
  EXPECT_EQ(adult->parent, "person");
  EXPECT_EQ(adult->ja, "大人");
  const Concept* cityscape = find_concept(catalogue, "cityscape");
  ASSERT_NE(cityscape, nullptr);
  EXPECT_EQ(cityscape->parent, std::nullopt);
  EXPECT_EQ(cityscape->ja, "街並み");
  EXPECT_TRUE(std::binary_search(cityscape->aliases.begin(), cityscape->aliases.end(), "都市景観"));
  EXPECT_EQ(concept_label(*find_concept(catalogue, "dog"), "en-US"), "dog");
  // No label has the key "ja-jp", so the primary part "ja" decides.
  EXPECT_EQ(concept_label(*find_concept(catalogue, "dog"), "JA_jp"), "犬");
}

}  // namespace
}  // namespace torvel
