// What the automatic-tags dialog reads: the tag rows of a page of items with their labels in the
// page's language, and the summary of a whole selection (suggested, accepted and rejected tags,
// analysed and failed items). Both read library.db through a read-only connection of their own,
// take no lock and change nothing, so they answer while a scan runs and while the program stops.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/auto_tags/auto_tag_counts.h"
#include "library/auto_tags/auto_tag_reader.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// {"suggested":..,"accepted":..,"rejected":..,"completed":..,"error":..}
std::string auto_tag_counts_json(const AutoTagCounts& counts);

// Appends the rows as a JSON array of {"media_id","concept_id","label","score","status"}, the
// score as the shortest text of its 32-bit value (null when not finite).
void serialize_auto_tag_rows(std::span<const MediaAutoTag> rows, std::string& out);

// The body of list_auto_tags: opens `library_db` read-only (even for no ids, so an unreadable
// library fails) and lists the tags of `media_ids` as given, repeats included, labelled for
// `locale` (none: "ja"). Fails with the database's text or the catalogue's load failure.
Result<std::vector<MediaAutoTag>> list_auto_tags(const std::filesystem::path& library_db,
                                                 std::span<const std::int64_t> media_ids,
                                                 const std::optional<std::string>& locale);

// The body of auto_tag_counts: opens `library_db` read-only and counts. Fails with the database's
// text.
Result<AutoTagCounts> auto_tag_counts(const std::filesystem::path& library_db,
                                      std::span<const std::int64_t> media_ids);

}  // namespace torvel
