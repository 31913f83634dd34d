// Small catalogue documents for the tests: concepts given as JSON object texts, wrapped into a
// document of the embedded one's format.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/auto_tags/concept_catalogue.h"

namespace torvel::autotagtest {

// {"id": ID, "category": ..., "parent": PARENT or null, "ja", "en", "labels", "aliases"} plus
// `extra` members (text starting with ",").
inline std::string concept_json(const std::string& id, const std::string& parent = "",
                                const std::string& extra = "") {
  const std::string parent_json = parent.empty() ? "null" : "\"" + parent + "\"";
  return "{\"id\": \"" + id + "\", \"category\": \"thing\", \"parent\": " + parent_json + ", \"ja\": \"" + id +
         "の和名\", \"en\": \"" + id + "\", \"labels\": {\"ja\": \"" + id + "の和名\", \"en\": \"" + id +
         "\"}, \"aliases\": [\"" + id + "\"]" + extra + "}";
}

inline std::string catalogue_document(const std::vector<std::string>& concepts,
                                      const std::string& head = "\"schema_version\": 1, \"vocab_rev\": 6") {
  std::string doc = "{" + head + ", \"source\": {\"production_approved\": false}, \"concepts\": [";
  for (std::size_t i = 0; i < concepts.size(); ++i) doc += (i ? ",\r\n" : "\r\n") + concepts[i];
  return doc + "\r\n]}\r\n";
}

inline AutoTagCatalogue load(const std::string& document) {
  auto parsed = parse_auto_tag_catalogue(document);
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
  return parsed ? std::move(*parsed) : AutoTagCatalogue{};
}

// animal <- mammal <- dog, cat; animal <- bird; a non-automatic "adult"; "red" and "blue" in
// the group "colour"; "sky" alone.
inline AutoTagCatalogue small_catalogue() {
  return load(catalogue_document({
      concept_json("animal"),
      concept_json("mammal", "animal"),
      concept_json("dog", "mammal"),
      concept_json("cat", "mammal"),
      concept_json("bird", "animal"),
      concept_json("adult", "", ", \"automatic\": false, \"automatic_reason\": \"年齢層を述べるため\""),
      concept_json("red", "", ", \"exclusive_group\": \"colour\""),
      concept_json("blue", "", ", \"exclusive_group\": \"colour\""),
      concept_json("sky"),
  }));
}

}  // namespace torvel::autotagtest
