// The automatic-tag reader. The ids are cut into batches in the order given, and each batch comes
// back ordered by media id: the whole answer is ascending only when the caller's list was, and an
// id given in two batches is answered in both.
#include "library/auto_tags/auto_tag_reader.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "library/db/in_list.h"

namespace torvel {
namespace {

constexpr const char* kSelectHead =
    "SELECT a.media_id,a.concept_id,a.score,a.status FROM auto_tag a"
    " JOIN auto_tag_scan s ON s.media_id=a.media_id AND s.state='complete'"
    " JOIN media m ON m.id=a.media_id AND s.size=m.size"
    " AND s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000)"
    " JOIN folder f ON f.id=m.folder_id WHERE a.media_id IN (";
constexpr const char* kSelectTail = ") AND f.managed=1 ORDER BY a.media_id,a.score DESC,a.concept_id";

}  // namespace

std::string_view auto_tag_status_word(AutoTagStatus status) {
  switch (status) {
    case AutoTagStatus::Accepted: return "accepted";
    case AutoTagStatus::Rejected: return "rejected";
    case AutoTagStatus::Suggested: break;
  }
  return "suggested";
}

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

  std::unordered_map<std::string_view, const Concept*> by_id;
  by_id.reserve(concepts.size());
  for (const Concept& entry : concepts) by_id.emplace(entry.id, &entry);

  auto read = for_each_in_chunk(ids, [&](std::span<const std::int64_t> chunk) -> Status<DbError> {
    auto stmt = conn.prepare_cached(kSelectHead + in_list_placeholders(chunk.size()) + kSelectTail);
    if (!stmt) return Err(std::move(stmt.error()));
    if (auto bound = bind_in_list(*stmt, chunk); !bound) return bound;
    while (true) {
      auto has_row = stmt->step();
      if (!has_row) return Err(std::move(has_row.error()));
      if (!*has_row) return {};
      auto media_id = stmt->column_int64(0);
      if (!media_id) return Err(std::move(media_id.error()));
      auto concept_id = stmt->column_text(1);
      if (!concept_id) return Err(std::move(concept_id.error()));
      auto score = stmt->column_double(2);
      if (!score) return Err(std::move(score.error()));
      auto status_text = stmt->column_text(3);
      if (!status_text) return Err(std::move(status_text.error()));
      const auto status = auto_tag_status_from_word(*status_text);
      if (!status) continue;
      const auto found = by_id.find(*concept_id);
      if (found == by_id.end()) continue;
      tags.push_back(MediaAutoTag{*media_id, std::move(*concept_id), concept_label(*found->second, language),
                                  *score, *status});
    }
  });
  if (!read) return Err(std::move(read.error()));
  return tags;
}

}  // namespace torvel
