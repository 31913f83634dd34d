// The automatic-tag reader. The ids are cut into batches in the order given, and each batch comes
// back ordered by media id: the whole answer is ascending only when the caller's list was, and an
// id given in two batches is answered in both.
#include "library/auto_tags/auto_tag_reader.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "library/db/file_version_sql.h"
#include "library/db/in_list.h"

namespace torvel {
namespace {

// Fetches stored tags joined with their scan, media and folder rows, and turns each into a
// labelled result. The SQL does the filtering by scan state, file version and folder; the row
// callback then drops what the program has no status or concept for. The id list of each batch
// goes between the head and the tail of the statement, which is why the head ends in an open
// bracket.
constexpr const char* kSelectHead =
    "SELECT a.media_id,a.concept_id,a.score,a.status FROM auto_tag a"
    " JOIN auto_tag_scan s ON s.media_id=a.media_id AND s.state='complete'"
    " JOIN media m ON m.id=a.media_id"
    " AND " TORVEL_CURRENT_VERSION_SQL("s") " JOIN folder f ON f.id=m.folder_id WHERE a.media_id IN (";
constexpr const char* kSelectTail = ") AND f.managed=1 ORDER BY a.media_id,a.score DESC,a.concept_id";

}  // namespace

// A value outside the three enumerators also ends up as "suggested", so there is a word to store
// in every case.
std::string_view auto_tag_status_word(AutoTagStatus status) {
  switch (status) {
    case AutoTagStatus::Accepted: return "accepted";
    case AutoTagStatus::Rejected: return "rejected";
    case AutoTagStatus::Suggested: break;
  }
  return "suggested";
}

// The comparison is exact, including case. An unknown word gives none instead of a default, which
// lets the readers skip such a row.
std::optional<AutoTagStatus> auto_tag_status_from_word(std::string_view word) {
  if (word == "suggested") return AutoTagStatus::Suggested;
  if (word == "accepted") return AutoTagStatus::Accepted;
  if (word == "rejected") return AutoTagStatus::Rejected;
  return std::nullopt;
}

Result<std::vector<MediaAutoTag>, DbError> load_auto_tags_for_media(Connection& conn,
                                                                    std::span<const std::int64_t> media_ids,
                                                                    std::string_view language,
                                                                    std::span<const Concept> concepts) {
  std::vector<MediaAutoTag> tags;
  const std::span<const std::int64_t> ids = media_ids;
  if (ids.empty()) return tags;

  // Keys and pointers refer to the caller's concepts without copying them, so the map is good only
  // while that span lives, which covers this call.
  std::unordered_map<std::string_view, const Concept*> by_id;
  by_id.reserve(concepts.size());
  // emplace keeps the first entry when two concepts share an id.
  for (const Concept& entry : concepts) by_id.emplace(entry.id, &entry);

  auto read =
      read_rows_in_chunks(conn, kSelectHead, kSelectTail, ids, [&](const Statement& row) -> Status<DbError> {
        auto media_id = row.column_int64(0);
        if (!media_id) return Err(std::move(media_id.error()));
        auto concept_id = row.column_text(1);
        if (!concept_id) return Err(std::move(concept_id.error()));
        auto score = row.column_double(2);
        if (!score) return Err(std::move(score.error()));
        auto status_text = row.column_text(3);
        if (!status_text) return Err(std::move(status_text.error()));
        const auto status = auto_tag_status_from_word(*status_text);
        // Returning success here leaves out just this row and lets the reading go on, whereas an
        // error from a column ends the whole load.
        if (!status) return {};
        const auto found = by_id.find(*concept_id);
        if (found == by_id.end()) return {};
        // Moving the concept id out is fine at this point: the look-up is done, and the label
        // comes from the Concept that `found` points to.
        tags.push_back(MediaAutoTag{*media_id, std::move(*concept_id), concept_label(*found->second, language),
                                    *score, *status});
        return {};
      });
  if (!read) return Err(std::move(read.error()));
  return tags;
}

}  // namespace torvel
