/*
 * Reads automatic tags from library.db and turns them into the JSON the page receives. The two
 * readers each open a connection for the one call and return plain values, so the connection is
 * gone before the two serialisers run. The serialisers touch no database and cannot report a
 * failure; errors come from the readers, as text.
 */
#include "app/auto_tags/auto_tag_listing.h"

#include "library/auto_tags/concept_catalogue.h"
#include "library/core/json_writer.h"
#include "library/db/open.h"

namespace torvel {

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
    // Narrowed to 32 bits before printing: a 32-bit 0.1 prints as 0.1, while the same value
    // printed as a double would be 0.10000000149011612.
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
  // Opened before the catalogue is loaded, so when both would fail the caller gets the database's
  // text.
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
