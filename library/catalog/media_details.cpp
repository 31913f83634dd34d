// The media detail lookups.
#include "library/catalog/media_details.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "library/auto_tags/auto_tag_reader.h"
#include "library/unicode/unicode_text.h"
#include "library/db/in_list.h"
#include "library/db/open.h"

namespace torvel {
namespace {

// The column order is the contract with query_media_info, which reads by number. The join to a
// managed folder makes a media row of an unmanaged folder look the same as a missing one.
constexpr const char* kMediaInfo =
    "SELECT m.filename, f.name, m.width, m.height, m.taken_at, m.camera, m.size, m.edit,"
    " m.duration_ms FROM media m JOIN folder f ON f.id = m.folder_id"
    " WHERE m.id = ?1 AND f.managed = 1";
constexpr const char* kMediaTags = "SELECT name FROM tag WHERE media_id = ?1 ORDER BY name";
constexpr const char* kMediaDimensions =
    "SELECT m.filename, m.width, m.height FROM media m JOIN folder f ON f.id = m.folder_id"
    " WHERE m.id = ?1 AND f.managed = 1";
// The list of ids goes between this head and the tail below; read_rows_in_chunks puts the pieces
// together for each batch.
constexpr const char* kCaptionTagsHead =
    "SELECT t.media_id,t.name FROM tag t JOIN media m ON m.id=t.media_id"
    " JOIN folder f ON f.id=m.folder_id WHERE t.media_id IN (";
constexpr const char* kCaptionTagsTail = ") AND f.managed=1 ORDER BY t.media_id,t.name COLLATE BINARY";
// Limited to kinds 0 and 1, photo and video, so a row of another kind counts as not found.
constexpr const char* kManagedMediaLocation =
    "SELECT f.path,m.filename FROM media m JOIN folder f ON f.id=m.folder_id\n"
    "             WHERE m.id=?1 AND f.managed=1 AND m.kind IN (0,1)";
constexpr const char* kManagedFolderPath = "SELECT path FROM folder WHERE id = ?1 AND managed = 1";
// Unlike kManagedMediaLocation, this has no condition on the folder's managed flag or on the kind,
// so it also finds media in folders that are not managed.
constexpr const char* kMediaPath =
    "SELECT f.path, m.filename FROM media m JOIN folder f ON f.id = m.folder_id WHERE m.id = ?1";

Result<std::uint32_t, DbError> read_u32(const Statement& stmt, int column, const char* field) {
  auto value = stmt.column_int64(column);
  if (!value) return Err(std::move(value.error()));
  // The comparison is made in 64 bits before narrowing, so 4294967296 is reported as out of range
  // and does not wrap to 0.
  if (*value < 0 || *value > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    return Err(DbError::sqlite(SQLITE_MISMATCH, "integer value " + std::to_string(*value) + " out of range for " +
                                                    field + " (column " + std::to_string(column) + ")"));
  }
  return static_cast<std::uint32_t>(*value);
}

// The comparison form of a tag or label: trimmed of Unicode white space, fully lower-cased.
std::string tag_key(std::string_view name) { return unicode_full_lower(trim_unicode_whitespace(name)); }

}  // namespace

// Separates two outcomes: an engine or type error is the Result's error, while an id without a
// media row in a managed folder is a success holding no value. The info is filled from two
// statements, and any failure discards what was read so far.
Result<std::optional<MediaInfoRow>, DbError> query_media_info(Connection& conn, std::int64_t id) {
  MediaInfoRow info;
  {
    auto stmt = conn.prepare_cached(kMediaInfo);
    if (!stmt) return Err(std::move(stmt.error()));
    if (auto bound = stmt->bind_int64(1, id); !bound) return Err(std::move(bound.error()));
    auto has_row = stmt->step();
    if (!has_row) return Err(std::move(has_row.error()));
    // Returning here also protects the tag query below, which looks at the media id alone and does
    // not check the folder.
    if (!*has_row) return std::optional<MediaInfoRow>();
    auto filename = stmt->column_text(0);
    if (!filename) return Err(std::move(filename.error()));
    info.filename = std::move(*filename);
    auto folder = stmt->column_text(1);
    if (!folder) return Err(std::move(folder.error()));
    info.folder = std::move(*folder);
    auto width = read_u32(*stmt, 2, "width");
    if (!width) return Err(std::move(width.error()));
    info.width = *width;
    auto height = read_u32(*stmt, 3, "height");
    if (!height) return Err(std::move(height.error()));
    info.height = *height;
    auto taken_at = stmt->column_optional_int64(4);
    if (!taken_at) return Err(std::move(taken_at.error()));
    info.taken_at = *taken_at;
    auto camera = stmt->column_optional_text(5);
    if (!camera) return Err(std::move(camera.error()));
    info.camera = std::move(*camera);
    auto size = stmt->column_int64(6);
    if (!size) return Err(std::move(size.error()));
    info.size = *size;
    auto edit = stmt->column_optional_text(7);
    if (!edit) return Err(std::move(edit.error()));
    info.edit = std::move(*edit);
    auto duration = stmt->column_optional_int64(8);
    if (!duration) return Err(std::move(duration.error()));
    info.duration_ms = *duration;
  }
  auto tags_stmt = conn.prepare_cached(kMediaTags);
  if (!tags_stmt) return Err(std::move(tags_stmt.error()));
  if (auto bound = tags_stmt->bind_int64(1, id); !bound) return Err(std::move(bound.error()));
  auto tags = read_text_column(*tags_stmt);
  if (!tags) return Err(std::move(tags.error()));
  info.tags = std::move(*tags);
  return std::optional<MediaInfoRow>(std::move(info));
}

// Captions come back in the order in which the ids first appear. Repeated ids and ids without a
// managed media row are left out, so the result may be shorter than `ids` and must be matched by
// id, not by position.
Result<std::vector<ThumbnailLabel>, MediaDimensionsError> query_media_dimensions(
    Connection& conn, std::span<const std::int64_t> ids, bool include_tags, std::string_view locale,
    std::span<const Concept> concepts) {
  using Out = Result<std::vector<ThumbnailLabel>, MediaDimensionsError>;
  const auto db_failure = [](DbError error) { return Out(Err(MediaDimensionsError(std::move(error)))); };
  // Counts the ids as given, repeats included, and refuses the whole request before the database
  // is touched.
  if (ids.size() > kThumbnailLabelsMax) {
    return Err(MediaDimensionsError(ThumbnailLabelsLimitExceeded{}));
  }

  std::vector<ThumbnailLabel> labels;
  {
    auto stmt = conn.prepare_cached(kMediaDimensions);
    if (!stmt) return db_failure(std::move(stmt.error()));
    std::unordered_set<std::int64_t> seen;
    for (const std::int64_t id : ids) {
      // Skipping repeats keeps one label per id, which index_of relies on below to map an id to a
      // single position.
      if (!seen.insert(id).second) continue;
      stmt->reset();
      if (auto bound = stmt->bind_int64(1, id); !bound) return db_failure(std::move(bound.error()));
      auto has_row = stmt->step();
      if (!has_row) return db_failure(std::move(has_row.error()));
      if (!*has_row) continue;
      auto filename = stmt->column_text(0);
      if (!filename) return db_failure(std::move(filename.error()));
      auto width = stmt->column_int64(1);
      if (!width) return db_failure(std::move(width.error()));
      auto height = stmt->column_int64(2);
      if (!height) return db_failure(std::move(height.error()));
      labels.push_back(ThumbnailLabel{id, std::move(*filename), *width, *height, {}});
    }
  }
  if (!include_tags || labels.empty()) return labels;

  // Tag rows arrive by media id within a batch and not in label order, so this map leads each row
  // back to its caption.
  std::unordered_map<std::int64_t, std::size_t> index_of;
  std::vector<std::int64_t> found_ids;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    index_of.emplace(labels[i].id, i);
    found_ids.push_back(labels[i].id);
  }
  // (media id, key) pairs already given to a caption; the first spelling of a key wins.
  std::set<std::pair<std::int64_t, std::string>> keys;
  // Two spellings with the same key give one tag per media: after "Beach", the name " beach " is
  // dropped for that media but can still be added to another. The key is computed before the name
  // is moved into the caption. An id without a label is ignored.
  const auto add_name = [&](std::int64_t media_id, std::string name) {
    auto it = index_of.find(media_id);
    if (it == index_of.end()) return;
    if (keys.emplace(media_id, tag_key(name)).second) labels[it->second].tags.push_back(std::move(name));
  };

  // Batches follow the found order; each batch comes back ordered by media id, and a media's
  // names all lie in the one batch that holds its id, so every caption still gets its user tags
  // in binary order.
  auto tags = read_rows_in_chunks(conn, kCaptionTagsHead, kCaptionTagsTail, found_ids,
                                  [&](const Statement& row) -> Status<DbError> {
                                    auto media_id = row.column_int64(0);
                                    if (!media_id) return Err(std::move(media_id.error()));
                                    auto name = row.column_text(1);
                                    if (!name) return Err(std::move(name.error()));
                                    add_name(*media_id, std::move(*name));
                                    return {};
                                  });
  if (!tags) return db_failure(std::move(tags.error()));

  // Runs after the user's tags so that their spelling wins when an automatic label has the same
  // key. Any locale other than exactly "en" gets the Japanese labels.
  auto auto_tags = load_auto_tags_for_media(conn, found_ids, locale == "en" ? "en" : "ja", concepts);
  if (!auto_tags) return db_failure(std::move(auto_tags.error()));
  for (MediaAutoTag& tag : *auto_tags) {
    // Labels in any other status stay out of the captions.
    if (tag.status != AutoTagStatus::Accepted) continue;
    add_name(tag.media_id, std::move(tag.label));
  }
  return labels;
}

// Opens its own read-only connection for each call, so the caller needs only the library's paths.
// No value means the id has no row; a database that cannot be opened or read is an error.
Result<std::optional<std::filesystem::path>, DbError> media_path(const LibraryPaths& paths, std::int64_t id) {
  auto conn = open_library_db_readonly(paths.library_db);
  if (!conn) return Err(std::move(conn.error()));
  // The statement must be gone before the connection closes at the end of this scope.
  auto stmt = conn->prepare_cached(kMediaPath);
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto bound = stmt->bind_int64(1, id); !bound) return Err(std::move(bound.error()));
  auto has_row = stmt->step();
  if (!has_row) return Err(std::move(has_row.error()));
  if (!*has_row) return std::optional<std::filesystem::path>();
  auto folder = stmt->column_text(0);
  if (!folder) return Err(std::move(folder.error()));
  auto filename = stmt->column_text(1);
  if (!filename) return Err(std::move(filename.error()));
  std::string joined = std::move(*folder);
  // Adds a separator only where one is missing: "/photos" and "a.jpg" give "/photos/a.jpg", and
  // the root "/" gives "/a.jpg" without a doubled slash. An empty folder path leaves the bare file
  // name.
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += *filename;
  return std::optional<std::filesystem::path>(std::filesystem::path(std::move(joined)));
}

// Returns the folder path and the file name as two separate strings, not joined as media_path
// does. No value covers an unknown id, an unmanaged folder and a kind outside 0 and 1 alike.
Result<std::optional<MediaLocation>, DbError> query_managed_media_location(Connection& conn, std::int64_t id) {
  auto stmt = conn.prepare(kManagedMediaLocation);
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto bound = stmt->bind_int64(1, id); !bound) return Err(std::move(bound.error()));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<MediaLocation>();
  auto folder = stmt->column_text(0);
  if (!folder) return Err(std::move(folder.error()));
  auto filename = stmt->column_text(1);
  if (!filename) return Err(std::move(filename.error()));
  return std::optional<MediaLocation>(MediaLocation{std::move(*folder), std::move(*filename)});
}

// An unmanaged folder gives the same empty result as an unknown id, so a caller cannot tell the
// two apart.
Result<std::optional<std::string>, DbError> query_managed_folder_path(Connection& conn, std::int64_t id) {
  auto stmt = conn.prepare(kManagedFolderPath);
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto bound = stmt->bind_int64(1, id); !bound) return Err(std::move(bound.error()));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  auto path = stmt->column_text(0);
  if (!path) return Err(std::move(path.error()));
  return std::optional<std::string>(std::move(*path));
}

// Reads from the thumbnail connection, not the library one. A missing row and a row whose duration
// is NULL are kept apart through the first field, because sprite_sample_span treats them
// differently.
Result<SpriteSample, DbError> read_sprite_sample_duration(Connection& thumbs, std::int64_t id) {
  auto stmt = thumbs.prepare_cached("SELECT sample_duration_ms FROM sprite WHERE media_id = ?1");
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto bound = stmt->bind_int64(1, id); !bound) return Err(std::move(bound.error()));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return SpriteSample{};
  auto value = stmt->column_optional_int64(0);
  if (!value) return Err(std::move(value.error()));
  return SpriteSample{true, *value};
}

// An existing sprite row decides first: a stored 5000 gives 5000, and a NULL falls back to the
// video's own duration, which may itself be absent. Without a row, a duration of 3000 gives 3000,
// while 12000, 0 or an unknown duration gives the default of 8000.
std::optional<std::int64_t> sprite_sample_span(const std::optional<SpriteSample>& sprite,
                                               std::optional<std::int64_t> duration_ms) {
  constexpr std::int64_t kDefaultSpanMs = 8000;
  if (sprite && sprite->has_row) return sprite->sample_duration_ms ? sprite->sample_duration_ms : duration_ms;
  if (duration_ms && *duration_ms > 0 && *duration_ms < kDefaultSpanMs) return duration_ms;
  return kDefaultSpanMs;
}

}  // namespace torvel
