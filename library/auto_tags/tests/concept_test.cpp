// The label a concept shows in a locale.
#include <gtest/gtest.h>

#include "library/auto_tags/concept.h"

namespace torvel {
namespace {

// "EN_gb" is matched as "en-gb", which has no label, so its primary part "en" gives "doggy". "fr"
// matches nothing and gets the ja field, not the "ja" label. Without labels, "english" still gets
// the en field.
TEST(ConceptLabel, ChoosesByLocaleKeyThenPrimaryPartThenEnglishPrefix) {
  const Concept dog{"dog", "犬", "dog", {{"ja", "いぬ"}, {"en", "doggy"}, {"pt-br", "cão"}}, {}};
  const Concept bare{"cat", "猫", "cat", {}, {}};
  const struct {
    const Concept* entry;
    const char* locale;
    const char* label;
  } cases[] = {
      {&dog, "en", "doggy"}, {&dog, "EN_gb", "doggy"},  {&dog, "pt_BR", "cão"}, {&dog, "ja-JP", "いぬ"},
      {&dog, "fr", "犬"},    {&bare, "english", "cat"}, {&bare, "e", "猫"},     {&bare, "", "猫"},
  };
  for (const auto& c : cases) EXPECT_EQ(concept_label(*c.entry, c.locale), c.label) << c.locale;
}

}  // namespace
}  // namespace torvel
