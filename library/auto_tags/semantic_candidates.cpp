/*
 * Streams the stored embeddings that can be ranked for one model, joining each scan to its media
 * row and folder in a single query. Every row is read column by column into a fresh candidate and
 * handed to the caller's callback before the next step, so the library's vectors are never all
 * held here at once.
 */
#include "library/auto_tags/semantic_candidates.h"

#include <utility>

#include "library/db/file_version_sql.h"

namespace torvel {
namespace {

// The loop below reads these columns by position, 0 to 6, so a change in their order must be made
// in both places. Without an ORDER BY, the order of visits is unspecified.
constexpr const char* kCandidatesSql =
    "SELECT m.id,m.filename,s.embedding,f.path,m.size," TORVEL_FILE_VERSION_SQL ","
    "m.mtime_ns IS NOT NULL FROM auto_tag_scan s "
    "JOIN media m ON m.id=s.media_id AND " TORVEL_CURRENT_VERSION_SQL("s") " "
    "JOIN folder f ON f.id=m.folder_id "
    "WHERE s.state='complete' AND s.model_key=?1 AND s.embedding IS NOT NULL "
    "AND f.managed=1 AND m.duplicate_of IS NULL AND m.kind=0";

}  // namespace

Status<DbError> for_each_semantic_candidate(Connection& conn, std::string_view model_key,
                                            const std::function<void(SemanticCandidate&)>& visit) {
  auto stmt = conn.prepare(kCandidatesSql);
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto bound = stmt->bind_text(1, model_key); !bound) return Err(std::move(bound.error()));
  for (;;) {
    auto row = stmt->step();
    if (!row) return Err(std::move(row.error()));
    // A step without a row is the normal end, so no candidates at all is still success.
    if (!*row) return {};
    auto id = stmt->column_int64(0);
    if (!id) return Err(std::move(id.error()));
    auto filename = stmt->column_text(1);
    if (!filename) return Err(std::move(filename.error()));
    auto blob = stmt->column_blob(2);
    if (!blob) return Err(std::move(blob.error()));
    auto folder = stmt->column_text(3);
    if (!folder) return Err(std::move(folder.error()));
    auto size = stmt->column_int64(4);
    if (!size) return Err(std::move(size.error()));
    auto mtime_ns = stmt->column_int64(5);
    if (!mtime_ns) return Err(std::move(mtime_ns.error()));
    auto has_mtime_ns = stmt->column_int64(6);
    if (!has_mtime_ns) return Err(std::move(has_mtime_ns.error()));
    SemanticCandidate candidate{*id,       std::move(*filename), std::move(*blob), std::move(*folder), *size,
                                *mtime_ns, *has_mtime_ns != 0};
    // The candidate is local to this turn of the loop, so the callback may move its strings and
    // blob out, but must not keep a reference to it.
    visit(candidate);
  }
}

}  // namespace torvel
