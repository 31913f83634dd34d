// The concept catalogue document built into the program (made from vocabulary/concepts.tsv).
#pragma once

#include <string_view>

namespace torvel {

// The document's exact bytes; they live as long as the program.
std::string_view embedded_catalogue_document();

}  // namespace torvel
