// The counting of a selection's automatic tags. Each chunk's two statements are prepared afresh:
// their text depends on the chunk's length.
#include "library/auto_tags/auto_tag_counts.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "library/db/file_version_sql.h"
#include "library/db/in_list.h"

namespace torvel {
namespace {

// The scan `s` counts for the media row `m` of a managed folder `f`.
constexpr const char* kCurrentScan = " AND f.managed=1 AND " TORVEL_CURRENT_VERSION_SQL("s");

// Runs one grouped count (column 0 the group's text, column 1 its count) over `ids` and hands
// each group to `add`.
template <class Add>
Status<DbError> run_grouped_count(Connection& conn, const std::string& sql, std::span<const std::int64_t> ids,
                                  Add add) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto bound = bind_in_list(*stmt, ids); !bound) return bound;
  for (;;) {
    auto row = stmt->step();
    if (!row) return Err(std::move(row.error()));
    if (!*row) return {};
    auto group = stmt->column_text(0);
    if (!group) return Err(std::move(group.error()));
    auto count = stmt->column_int64(1);
    if (!count) return Err(std::move(count.error()));
    add(*group, static_cast<std::uint64_t>(*count));
  }
}

}  // namespace

Result<AutoTagCounts, DbError> count_auto_tags_for_media(Connection& conn,
                                                         std::span<const std::int64_t> media_ids) {
  const std::unordered_set<std::int64_t> distinct(media_ids.begin(), media_ids.end());
  const std::vector<std::int64_t> ids(distinct.begin(), distinct.end());
  AutoTagCounts counts;
  auto counted = for_each_in_chunk(ids, [&](std::span<const std::int64_t> chunk) -> Status<DbError> {
    const std::string marks = in_list_placeholders(chunk.size());
    auto scans = run_grouped_count(conn,
                                   "SELECT s.state,COUNT(*) FROM auto_tag_scan s JOIN media m ON m.id=s.media_id "
                                   "JOIN folder f ON f.id=m.folder_id WHERE m.id IN (" +
                                       marks + ")" + kCurrentScan + " GROUP BY s.state",
                                   chunk, [&](const std::string& state, std::uint64_t n) {
                                     (state == "complete" ? counts.completed : counts.error) += n;
                                   });
    if (!scans) return scans;
    auto tags = run_grouped_count(
        conn,
        "SELECT a.status,COUNT(*) FROM auto_tag a JOIN auto_tag_scan s ON s.media_id=a.media_id "
        "JOIN media m ON m.id=a.media_id JOIN folder f ON f.id=m.folder_id WHERE a.media_id IN (" +
            marks + ") AND s.state='complete'" + kCurrentScan + " GROUP BY a.status",
        chunk, [&](const std::string& status, std::uint64_t n) {
          if (status == "accepted") counts.accepted += n;
          else if (status == "rejected") counts.rejected += n;
          else counts.suggested += n;
        });
    return tags;
  });
  if (!counted) return Err(std::move(counted.error()));
  return counts;
}

}  // namespace torvel
