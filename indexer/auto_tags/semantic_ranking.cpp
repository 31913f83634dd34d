#include "indexer/auto_tags/semantic_ranking.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "library/auto_tags/embedding.h"
#include "library/db/file_version_sql.h"

namespace torvel {
namespace {

constexpr const char* kCandidatesSql =
    "SELECT m.id,m.filename,s.embedding,f.path,m.size," TORVEL_FILE_VERSION_SQL ","
    "m.mtime_ns IS NOT NULL FROM auto_tag_scan s "
    "JOIN media m ON m.id=s.media_id AND " TORVEL_CURRENT_VERSION_SQL("s") " "
    "JOIN folder f ON f.id=m.folder_id "
    "WHERE s.state='complete' AND s.model_key=?1 AND s.embedding IS NOT NULL "
    "AND f.managed=1 AND m.duplicate_of IS NULL AND m.kind=0";

// The total order of IEEE-754 floats as an integer key: -0 below +0, every NaN outside the numbers.
std::int32_t total_order_key(float f) {
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

}  // namespace

Result<std::vector<SemanticMatch>, DbError> rank_semantic_matches(Connection& conn, std::string_view model_key,
                                                                  std::span<const float> query,
                                                                  std::size_t limit) {
  std::vector<SemanticMatch> matches;
  if (query.size() != kEmbeddingDimensions || limit == 0 || !is_valid_embedding(query)) return matches;
  const double query_norm = embedding_norm(query);
  auto stmt = conn.prepare(kCandidatesSql);
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto bound = stmt->bind_text(1, model_key); !bound) return Err(std::move(bound.error()));
  for (;;) {
    auto row = stmt->step();
    if (!row) return Err(std::move(row.error()));
    if (!*row) break;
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

    const std::optional<std::vector<float>> vector = embedding_from_blob(*blob);
    if (!vector || !is_valid_embedding(*vector)) continue;
    double dot = 0;
    for (std::size_t i = 0; i < kEmbeddingDimensions; ++i) {
      dot += static_cast<double>((*vector)[i]) * static_cast<double>(query[i]);
    }
    const double cosine = dot / (embedding_norm(*vector) * query_norm);
    if (!std::isfinite(cosine)) continue;
    matches.push_back(SemanticMatch{*id, *filename, std::filesystem::path(*folder) / *filename, *size, *mtime_ns,
                                    *has_mtime_ns != 0, static_cast<float>(std::clamp(cosine, -1.0, 1.0))});
  }
  std::sort(matches.begin(), matches.end(), [](const SemanticMatch& a, const SemanticMatch& b) {
    const std::int32_t ka = total_order_key(a.score);
    const std::int32_t kb = total_order_key(b.score);
    return ka != kb ? ka > kb : a.media_id < b.media_id;
  });
  if (matches.size() > limit) matches.resize(limit);
  return matches;
}

}  // namespace torvel
