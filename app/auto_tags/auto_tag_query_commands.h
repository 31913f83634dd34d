// The commands that read, review and search automatic tags. All run as tasks whose work goes to
// the blocking pool:
//   list_auto_tags {ids, locale}       the tag rows of a page of items (read-only)
//   auto_tag_counts {ids}              the summary of a selection (read-only)
//   set_auto_tag_status {mediaId, conceptId, status}, review_auto_tags {ids, accept}
//                                      the review, written to library.db and the sidecars
//   semantic_search {query}            visual search through the tagging worker
// The listing and review commands do not consult the tagging runtime: they answer while a scan
// runs and while the program shuts down.
#pragma once

#include <vector>

#include "app/commands/command_dispatch.h"

namespace torvel {

std::vector<CommandSpec> auto_tag_query_command_rows();

}  // namespace torvel
