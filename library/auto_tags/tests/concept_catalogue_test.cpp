/*
 * Checks how catalogue JSON text becomes an AutoTagCatalogue and how concepts are then found and
 * worded. Documents built by the fixture's concept_json and catalogue_document, or written out by
 * hand, go to parse_auto_tag_catalogue. The faulty ones are passed to it directly and their error
 * text is compared. The good ones go through autotagtest::load, which records a test failure and
 * returns an empty catalogue if parsing fails. The prompt test needs no document and fills in a
 * Concept itself.
 */
#include "library/auto_tags/concept_catalogue.h"

#include <gtest/gtest.h>

#include "library/auto_tags/tests/catalogue_fixture.h"

namespace torvel {
namespace {

using autotagtest::catalogue_document;
using autotagtest::concept_json;

// A key repeated at the top level or among a concept's known members refuses the load. The next
// test shows that repeats inside "source" or under an unread key do not.
TEST(ConceptCatalogueLoad, EachFaultStopsTheLoadWithItsText) {
  const std::string ok = concept_json("dog");
  struct Case {
    const char* name;
    std::string document;
    // A text ending in a space is only the start of the expected error, because the parser's own
    // detail follows it. Any other text is the whole error.
    std::string error_start;
  };
  // The out-of-range numbers sit just past integer limits: 9223372036854775808 is 2^63, and
  // 4294967296 is 2^32, which would wrap to 0 in 32 bits. Both must be reported as invalid JSON,
  // not as a wrong revision or schema. The short array has ten items and lacks the aliases, the
  // eleventh. A label of only spaces, including U+3000, counts as missing. An empty parent text is
  // an ID that cannot be found, whereas null means no parent.
  const std::vector<Case> cases = {
      {"not json", "{\"schema_version\": 1,", "auto-tag catalogue JSON is invalid: "},
      {"top key twice", catalogue_document({ok}, "\"schema_version\": 1, \"vocab_rev\": 6, \"vocab_rev\": 6"),
       "auto-tag catalogue JSON is invalid: "},
      {"concept key twice", catalogue_document({concept_json("dog", "", ", \"en\": \"hound\"")}),
       "auto-tag catalogue JSON is invalid: "},
      {"no aliases",
       catalogue_document({"{\"id\": \"dog\", \"category\": \"x\", \"ja\": \"犬\", \"en\": \"dog\"}"}),
       "auto-tag catalogue JSON is invalid: "},
      {"short array", catalogue_document({"[\"dog\", true, null, \"x\", null, null, \"犬\", \"dog\", {}, \"\"]"}),
       "auto-tag catalogue JSON is invalid: "},
      {"null description", catalogue_document({concept_json("dog", "", ", \"description\": null")}),
       "auto-tag catalogue JSON is invalid: "},
      {"automatic as text", catalogue_document({concept_json("dog", "", ", \"automatic\": \"yes\"")}),
       "auto-tag catalogue JSON is invalid: "},
      {"revision out of range",
       catalogue_document({ok}, "\"schema_version\": 1, \"vocab_rev\": 9223372036854775808"),
       "auto-tag catalogue JSON is invalid: "},
      {"schema out of range", catalogue_document({ok}, "\"schema_version\": 4294967296, \"vocab_rev\": 6"),
       "auto-tag catalogue JSON is invalid: "},
      {"no concepts", "{\"schema_version\": 1, \"vocab_rev\": 6}", "auto-tag catalogue JSON is invalid: "},
      {"schema 2", catalogue_document({ok}, "\"schema_version\": 2, \"vocab_rev\": 6"),
       "unsupported auto-tag catalogue schema: found 2, expected 1"},
      {"revision 7", catalogue_document({ok}, "\"schema_version\": 1, \"vocab_rev\": 7"),
       "auto-tag catalogue revision mismatch: found 7, expected 6"},
      {"empty id", catalogue_document({concept_json("")}), "auto-tag catalogue ID is empty or duplicated"},
      {"id twice", catalogue_document({ok, ok}), "auto-tag catalogue ID is empty or duplicated"},
      {"blank en",
       catalogue_document({"{\"id\": \"dog\", \"category\": \"x\", \"ja\": \"犬\", \"en\": \" \\u3000\\t\", "
                           "\"aliases\": []}"}),
       "auto-tag catalogue label is missing"},
      {"blank ja",
       catalogue_document({"{\"id\": \"dog\", \"category\": \"x\", \"ja\": \"\", \"en\": \"dog\", "
                           "\"aliases\": []}"}),
       "auto-tag catalogue label is missing"},
      {"unknown parent", catalogue_document({concept_json("dog", "mammal")}),
       "auto-tag catalogue parent ID is missing"},
      {"empty parent",
       catalogue_document({"{\"id\": \"dog\", \"category\": \"x\", \"parent\": \"\", \"ja\": \"犬\", "
                           "\"en\": \"dog\", \"aliases\": []}"}),
       "auto-tag catalogue parent ID is missing"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_auto_tag_catalogue(c.document);
    // Stops the whole test, since the lines below read an error that a successful parse does not
    // have.
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error().substr(0, c.error_start.size()), c.error_start) << c.name << ": " << parsed.error();
    if (c.error_start.back() != ' ') {
      EXPECT_EQ(parsed.error(), c.error_start) << c.name;
    }
  }
}

TEST(ConceptCatalogueLoad, ReadsDefaultsArraysAndSkipsUnreadKeys) {
  // "bare" is an object with its optional members left out. "full" is the array form, read by
  // position: id, automatic, reason, category, parent, exclusive group, ja, en, labels,
  // description, aliases.
  const std::string document =
      "{\"source\": {\"x\": 1, \"x\": 2}, \"schema_version\": 1, \"vocab_rev\": 6, \"excluded\": 5, \"concepts\": ["
      "{\"id\": \"bare\", \"category\": \"c\", \"ja\": \"裸\", \"en\": \"bare\", \"aliases\": [], \"other\": 1, "
      "\"other\": 2},"
      "[\"full\", false, \"理由\", \"c\", \"bare\", \"g\", \"満\", \"full\", {\"pt-br\": \"cheio\"}, \"d\", [\"a\", \"b\"]]"
      "]}";
  const AutoTagCatalogue catalogue = autotagtest::load(document);
  ASSERT_EQ(catalogue.concepts.size(), 2u);
  const Concept& bare = catalogue.concepts[0];
  EXPECT_TRUE(bare.automatic);
  EXPECT_EQ(bare.parent, std::nullopt);
  EXPECT_EQ(bare.exclusive_group, std::nullopt);
  EXPECT_EQ(bare.automatic_reason, std::nullopt);
  EXPECT_TRUE(bare.labels.empty());
  EXPECT_EQ(bare.description, "");
  const Concept& full = catalogue.concepts[1];
  EXPECT_FALSE(full.automatic);
  EXPECT_EQ(full.automatic_reason, "理由");
  EXPECT_EQ(full.parent, "bare");
  EXPECT_EQ(full.exclusive_group, "g");
  EXPECT_EQ(concept_label(full, "pt_BR"), "cheio");
  EXPECT_EQ(full.aliases, (std::vector<std::string>{"a", "b"}));
  // Compares addresses, so automatic_concepts must point into the catalogue's own list rather than
  // at copies; the pointers are good only while that list is.
  EXPECT_EQ(automatic_concepts(catalogue), (std::vector<const Concept*>{&bare}));
}

TEST(ConceptCatalogueLoad, SortsByBytesAndFindsExactIds) {
  const AutoTagCatalogue catalogue = autotagtest::load(
      catalogue_document({concept_json("clouds"), concept_json("cloud-forest"), concept_json("living_room"),
                          concept_json("living-space"), concept_json("group_photo")}));
  std::vector<std::string> ids;
  for (const Concept& c : catalogue.concepts) ids.push_back(c.id);
  // The order is that of the byte values '-' (0x2D), '_' (0x5F), then lower-case letters. So
  // "cloud-forest" precedes "clouds", and "living-space" precedes "living_room".
  EXPECT_EQ(ids,
            (std::vector<std::string>{"cloud-forest", "clouds", "group_photo", "living-space", "living_room"}));
  ASSERT_NE(find_concept(catalogue, "group_photo"), nullptr);
  EXPECT_EQ(find_concept(catalogue, "group_photo")->id, "group_photo");
  // IDs get no folding of case or of '-' and '_', unlike locales, where "pt_BR" finds the key
  // "pt-br".
  EXPECT_EQ(find_concept(catalogue, "group-photo"), nullptr);
  EXPECT_EQ(find_concept(catalogue, "Clouds"), nullptr);
  EXPECT_EQ(find_concept(catalogue, ""), nullptr);
}

// Only the first two letters count, in either case, so "english" gets the English sentence while
// "e" and the empty locale fall back to Japanese.
TEST(ConceptPrompt, EnglishOnlyForLocalesStartingWithEn) {
  Concept abalone;
  abalone.ja = "アワビ";
  abalone.en = "abalone";
  for (const char* locale : {"en", "EN", "en-GB", "english"}) {
    EXPECT_EQ(concept_prompt(abalone, locale), "A photo of abalone.") << locale;
  }
  for (const char* locale : {"ja", "", "e", "fr"}) {
    EXPECT_EQ(concept_prompt(abalone, locale), "写真にアワビが写っています。") << locale;
  }
}

}  // namespace
}  // namespace torvel
