// A concept catalogue document: the reader and its checks. A catalogue that loads is sorted by
// id without repeats, every parent names one of its concepts, and the automatic list points at
// automatic concepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library/auto_tags/concept_catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvel;
  auto catalogue = parse_auto_tag_catalogue(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!catalogue) return 0;
  for (std::size_t i = 0; i < catalogue->concepts.size(); ++i) {
    const Concept& c = catalogue->concepts[i];
    if (i > 0 && !(catalogue->concepts[i - 1].id < c.id)) __builtin_trap();
    if (c.parent && find_concept(*catalogue, *c.parent) == nullptr) __builtin_trap();
    if (find_concept(*catalogue, c.id) != &c) __builtin_trap();
    (void)concept_label(c, "en-US");
    (void)concept_prompt(c, "ja");
  }
  for (const Concept* c : automatic_concepts(*catalogue)) {
    if (!c->automatic) __builtin_trap();
  }
  return 0;
}
