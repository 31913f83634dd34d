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

#include "library/auto_tags/auto_tag_reader.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// Counted over the distinct ids, for items whose scan names the media row's present file version
// in a managed folder: tag rows of complete scans by status (any status text but "accepted" and
// "rejected" counts as suggested, concepts unknown to the catalogue included), and items by
// whether their scan is "complete" (any other state counts as an error).
struct AutoTagCounts {
  std::uint64_t suggested = 0;
  std::uint64_t accepted = 0;
  std::uint64_t rejected = 0;
  std::uint64_t completed = 0;
  std::uint64_t error = 0;

  friend bool operator==(const AutoTagCounts&, const AutoTagCounts&) = default;
};

// Two grouped statements per kInListChunk distinct ids on the caller's connection (read-only suffices).
// The first failing statement, or a NULL state, status or count, is the error; counts of earlier
// chunks are dropped with it.
Result<AutoTagCounts, DbError> count_auto_tags_for_media(Connection& conn,
                                                         std::span<const std::int64_t> media_ids);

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
