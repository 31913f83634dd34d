#include "app/auto_tags/auto_tag_listing.h"

#include <unordered_set>

#include "library/auto_tags/concept_catalogue.h"
#include "library/core/json_writer.h"
#include "library/db/in_list.h"
#include "library/db/open.h"

namespace torvel {
namespace {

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
    const std::string current =
        " AND f.managed=1 AND s.size=m.size AND s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000)";
    auto scans = run_grouped_count(conn,
                                   "SELECT s.state,COUNT(*) FROM auto_tag_scan s JOIN media m ON m.id=s.media_id "
                                   "JOIN folder f ON f.id=m.folder_id WHERE m.id IN (" +
                                       marks + ")" + current + " GROUP BY s.state",
                                   chunk, [&](const std::string& state, std::uint64_t n) {
                                     (state == "complete" ? counts.completed : counts.error) += n;
                                   });
    if (!scans) return scans;
    auto tags = run_grouped_count(
        conn,
        "SELECT a.status,COUNT(*) FROM auto_tag a JOIN auto_tag_scan s ON s.media_id=a.media_id "
        "JOIN media m ON m.id=a.media_id JOIN folder f ON f.id=m.folder_id WHERE a.media_id IN (" +
            marks + ") AND s.state='complete'" + current + " GROUP BY a.status",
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

std::string auto_tag_counts_json(const AutoTagCounts& counts) {
  JsonWriter w;
  w.begin_object();
  w.key("suggested").value(counts.suggested);
  w.key("accepted").value(counts.accepted);
  w.key("rejected").value(counts.rejected);
  w.key("completed").value(counts.completed);
  w.key("error").value(counts.error);
  w.end_object();
  return w.take();
}

void serialize_auto_tag_rows(std::span<const MediaAutoTag> rows, std::string& out) {
  JsonWriter w;
  w.begin_array();
  for (const MediaAutoTag& row : rows) {
    w.begin_object();
    w.key("media_id").value(row.media_id);
    w.key("concept_id").value(row.concept_id);
    w.key("label").value(row.label);
    w.key("score").value_f32(static_cast<float>(row.score));
    w.key("status").value(auto_tag_status_word(row.status));
    w.end_object();
  }
  w.end_array();
  out += w.take();
}

Result<std::vector<MediaAutoTag>> list_auto_tags(const std::filesystem::path& library_db,
                                                 std::span<const std::int64_t> media_ids,
                                                 const std::optional<std::string>& locale) {
  auto conn = open_library_db_readonly(library_db);
  if (!conn) return Err(conn.error().text());
  auto concepts = auto_tag_concepts();
  if (!concepts) return Err(std::move(concepts.error()));
  auto rows = load_auto_tags_for_media(*conn, media_ids, locale.value_or("ja"), *concepts);
  if (!rows) return Err(rows.error().text());
  return std::move(*rows);
}

Result<AutoTagCounts> auto_tag_counts(const std::filesystem::path& library_db,
                                      std::span<const std::int64_t> media_ids) {
  auto conn = open_library_db_readonly(library_db);
  if (!conn) return Err(conn.error().text());
  auto counts = count_auto_tags_for_media(*conn, media_ids);
  if (!counts) return Err(counts.error().text());
  return *counts;
}

}  // namespace torvel
