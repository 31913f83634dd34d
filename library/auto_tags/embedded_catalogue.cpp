// The embedded catalogue document and the process's one load of it.
#include "library/auto_tags/embedded_catalogue.h"


#include "library/auto_tags/concept_catalogue.h"

extern "C" const char torvel_concept_catalogue_start[];
extern "C" const char torvel_concept_catalogue_end[];

namespace torvel {

std::string_view embedded_catalogue_document() {
  return {torvel_concept_catalogue_start,
          static_cast<std::size_t>(torvel_concept_catalogue_end - torvel_concept_catalogue_start)};
}

Result<const AutoTagCatalogue*> auto_tag_catalogue() {
  // A function-local static is initialised once; threads that arrive meanwhile wait for it.
  static const Result<AutoTagCatalogue> loaded = parse_auto_tag_catalogue(embedded_catalogue_document());
  if (!loaded) return Err(loaded.error());
  return &*loaded;
}

Result<std::span<const Concept>> auto_tag_concepts() {
  auto catalogue = auto_tag_catalogue();
  if (!catalogue) return Err(std::move(catalogue.error()));
  return std::span<const Concept>((*catalogue)->concepts);
}

}  // namespace torvel
