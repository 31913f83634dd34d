// Assembly and mapping of the grid and timeline listings. The filters are appended in one fixed
// order (star, video, photos only, geo, person, faces, from, to, extensions, text), which also
// fixes the parameter numbers; ?1 is bound before any filter.
#include "library/catalog/listing.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

#include "library/catalog/listed_videos.h"
#include "library/annotations/star_sql.h"
#include "library/catalog/listing_sql.h"
#include "library/unicode/unicode_text.h"
#include "library/db/visible_media.h"
#include "library/formats/media_format.h"

namespace torvel {
namespace {

// Append a value and return its parameter number. The values are built in place, which also
// keeps g++ 12 from a false "may be used uninitialized" on moved variants.
std::size_t push_param(SqlParams& params, std::int64_t value) {
  // The count after the append is the parameter's number, since SQLite numbers parameters from 1
  // and the vector counts from 0. The number written into the SQL must be the one returned here,
  // or prepare_bound binds the value to another placeholder.
  params.emplace_back(std::in_place_index<0>, value);
  return params.size();
}
std::size_t push_param(SqlParams& params, std::string value) {
  params.emplace_back(std::in_place_index<1>, std::move(value));
  return params.size();
}

void append_number(std::string& sql, std::size_t number) { sql += std::to_string(number); }

// Each word becomes one AND clause whose alternatives are joined by OR, so every word must match
// but each may match in a different place. With one parameter already taken, the word "sea_1" and
// two matching concepts give ids ?2 and ?3, then the pattern "%sea!_1%" as ?4, which the file
// name, folder, camera and tag tests share.
void append_text_clauses(std::string& sql, SqlParams& params, const std::string& text,
                         std::span<const Concept> concepts) {
  for (const std::string& word : split_unicode_whitespace(text)) {
    std::string pattern = like_pattern_for_word(word);
    // The concept ids take their numbers before the word's pattern does.
    const std::string auto_tag_part = build_text_filter(params, word, concepts);
    const std::size_t n = push_param(params, std::move(pattern));
    sql += listing_sql::kTextFilename;
    append_number(sql, n);
    sql += listing_sql::kTextFolder;
    append_number(sql, n);
    sql += listing_sql::kTextCamera;
    append_number(sql, n);
    sql += listing_sql::kTextTag;
    append_number(sql, n);
    sql += listing_sql::kTextTagClose;
    sql += auto_tag_part;
    // Closes the parenthesis opened by kTextFilename. It is needed whether or not a concept
    // matched, because the automatic-tag part may be empty.
    sql += ")";
  }
}

// The filters shared by both listings, in their fixed order; `with_range` adds from and to.
void append_filters(std::string& sql, SqlParams& params, const ListingQuery& query,
                    std::span<const Concept> concepts, bool with_range) {
  if (query.star) sql += listing_sql::kStar;
  if (query.video) sql += listing_sql::kVideo;
  if (query.photos_only) sql += listing_sql::kPhotosOnly;
  if (query.geo) sql += listing_sql::kGeo;
  if (query.person_id) {
    sql += listing_sql::person_open();
    append_number(sql, push_param(params, *query.person_id));
    sql += listing_sql::kPersonClose;
  }
  if (query.has_faces) sql += listing_sql::has_faces();
  // The timeline passes false, so from and to take no parameter there and later filters move down.
  // With a person filter and both bounds set, the first extension pattern is ?5 in the grid but ?3
  // in the timeline.
  if (with_range && query.from) {
    sql += listing_sql::kFrom;
    append_number(sql, push_param(params, *query.from));
  }
  if (with_range && query.to) {
    sql += listing_sql::kTo;
    append_number(sql, push_param(params, *query.to));
  }
  build_extension_filter(sql, params, query.disabled_extensions);
  if (query.text) append_text_clauses(sql, params, *query.text, concepts);
}

// Must follow the SELECT fragment directly: that text already ends inside its WHERE clause. The
// parenthesis opened first is closed at the end of kVisibilityWidened, which keeps its OR branches
// from bypassing the managed-folder condition and the filters added later.
void append_visibility(std::string& sql) {
  sql += listing_sql::kVisibilityOpen;
  sql += visible_media::kNotHiddenCopy;
  sql += listing_sql::kVisibilityWidened;
}

// Parameter 1 of both statements, which the visibility rule names: the requested media, or -1.
SqlParams visibility_params(const ListingQuery& query) {
  SqlParams params;
  // With -1 the test "?1 > 0" in the widened rule is false, so a listing without a requested media
  // id shows no extra copy. Pushing this first is what reserves number 1.
  push_param(params, query.include_media_id.value_or(-1));
  return params;
}

// Binds each value by its position, so the order of `params` must agree with the numbers in the
// SQL. The first failed bind ends the call with its error; otherwise the statement comes back
// ready for its first step.
Result<Statement, DbError> prepare_bound(Connection& conn, const std::string& sql, const SqlParams& params) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return Err(std::move(stmt.error()));
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    Status<DbError> bound = std::holds_alternative<std::int64_t>(params[i])
                                ? stmt->bind_int64(index, std::get<std::int64_t>(params[i]))
                                : stmt->bind_text(index, std::get<std::string>(params[i]));
    if (!bound) return Err(std::move(bound.error()));
  }
  return stmt;
}

DbError out_of_range(std::int64_t value, int column, const char* field) {
  return DbError::sqlite(SQLITE_MISMATCH, "integer value " + std::to_string(value) + " out of range for " + field +
                                              " (column " + std::to_string(column) + ")");
}

// Reads an INTEGER column that must lie in [0, max] (a NULL or another type fails too).
template <class T>
Result<T, DbError> read_unsigned(const Statement& stmt, int column, const char* field) {
  auto value = stmt.column_int64(column);
  if (!value) return Err(std::move(value.error()));
  // The negative test has to come first: cast to unsigned, -1 would turn into a huge value. For an
  // 8-bit field 255 passes and 256 is reported as out of range instead of being narrowed to 0.
  if (*value < 0 || static_cast<std::uint64_t>(*value) > std::numeric_limits<T>::max()) {
    return Err(out_of_range(*value, column, field));
  }
  return static_cast<T>(*value);
}

// The column numbers follow the order of kGridSelect, so a change there must be repeated here and
// in read_grid_row_fast. Reading stops at the first column that fails, and that column's error is
// the one the caller gets.
Result<GridRow, DbError> read_grid_row(const Statement& stmt) {
  GridRow row;
  auto id = stmt.column_int64(0);
  if (!id) return Err(std::move(id.error()));
  row.id = *id;
  auto folder_id = stmt.column_int64(1);
  if (!folder_id) return Err(std::move(folder_id.error()));
  row.folder_id = *folder_id;
  auto width = read_unsigned<std::uint32_t>(stmt, 2, "width");
  if (!width) return Err(std::move(width.error()));
  row.width = *width;
  auto height = read_unsigned<std::uint32_t>(stmt, 3, "height");
  if (!height) return Err(std::move(height.error()));
  row.height = *height;
  auto color = read_unsigned<std::uint32_t>(stmt, 4, "color");
  if (!color) return Err(std::move(color.error()));
  row.color = *color;
  auto kind = read_unsigned<std::uint8_t>(stmt, 5, "kind");
  if (!kind) return Err(std::move(kind.error()));
  row.kind = *kind;
  // The stored star must still be a number; the row's star follows the rating, which every
  // writer keeps in step with it.
  if (auto star = stmt.column_int64(6); !star) return Err(std::move(star.error()));
  auto rating = stmt.column_int64(7);
  if (!rating) return Err(std::move(rating.error()));
  // An out-of-range rating is pulled into 0..5 instead of failing the row: 7 is stored as 5 and -2
  // as 0. star_of_rating receives the value as read, before clamping.
  row.rating = static_cast<std::uint8_t>(std::clamp<std::int64_t>(*rating, 0, 5));
  row.star = star_of_rating(*rating);
  auto rotate = read_unsigned<std::uint16_t>(stmt, 8, "rotate");
  if (!rotate) return Err(std::move(rotate.error()));
  row.rotate = *rotate;
  auto edit = stmt.column_optional_text(9);
  if (!edit) return Err(std::move(edit.error()));
  row.edit = std::move(*edit);
  return row;
}

// The common case of read_grid_row without a Result per column: every column has the type and
// range the strict reader accepts. For any other row it returns false and the strict reader
// gives the same row or the same error. The edit text reuses the buffer of the row before.
bool read_grid_row_fast(sqlite3_stmt* stmt, GridRow& row) {
  // The types are checked before any value is fetched, because sqlite3_column_int64 converts
  // silently: a NULL would read as 0 and pass for a valid number. SQLite also leaves the reported
  // type undefined once a conversion has taken place.
  for (int column = 0; column < 9; ++column) {
    if (sqlite3_column_type(stmt, column) != SQLITE_INTEGER) return false;
  }
  const int edit_type = sqlite3_column_type(stmt, 9);
  if (edit_type != SQLITE_NULL && edit_type != SQLITE_TEXT) return false;
  const auto fits = [](std::int64_t value, std::uint64_t max) {
    return value >= 0 && static_cast<std::uint64_t>(value) <= max;
  };
  const std::int64_t width = sqlite3_column_int64(stmt, 2);
  const std::int64_t height = sqlite3_column_int64(stmt, 3);
  const std::int64_t color = sqlite3_column_int64(stmt, 4);
  const std::int64_t kind = sqlite3_column_int64(stmt, 5);
  const std::int64_t rotate = sqlite3_column_int64(stmt, 8);
  // These checks come before the narrowing casts below, which would otherwise wrap: a rotation of
  // 65536 would become 0. A failing row goes to the strict reader, which produces the error text.
  if (!fits(width, UINT32_MAX) || !fits(height, UINT32_MAX) || !fits(color, UINT32_MAX) ||
      !fits(kind, UINT8_MAX) || !fits(rotate, UINT16_MAX)) {
    return false;
  }
  if (edit_type == SQLITE_TEXT) {
    // The text must be fetched before its byte count, so that the count describes the UTF-8 form
    // just returned. A null pointer for a TEXT column means SQLite could not supply the text, and
    // the strict reader then decides.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 9));
    if (text == nullptr) return false;
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, 9));
    if (row.edit) {
      row.edit->assign(text, size);
    } else {
      row.edit.emplace(text, size);
    }
  } else {
    // The row object is reused, so without this reset a row with a NULL edit would keep the edit
    // of the row before it.
    row.edit.reset();
  }
  row.id = sqlite3_column_int64(stmt, 0);
  row.folder_id = sqlite3_column_int64(stmt, 1);
  row.width = static_cast<std::uint32_t>(width);
  row.height = static_cast<std::uint32_t>(height);
  row.color = static_cast<std::uint32_t>(color);
  row.kind = static_cast<std::uint8_t>(kind);
  const std::int64_t rating = sqlite3_column_int64(stmt, 7);
  row.rating = static_cast<std::uint8_t>(std::clamp<std::int64_t>(rating, 0, 5));
  row.star = star_of_rating(rating);
  row.rotate = static_cast<std::uint16_t>(rotate);
  return true;
}

}  // namespace

// For example "50%_a" becomes "%50!%!_a%", which finds the literal text "50%_a" anywhere in a
// value. Working byte by byte is sound for UTF-8, since these three ASCII characters do not occur
// inside a multi-byte sequence.
std::string like_pattern_for_word(std::string_view word) {
  std::string pattern = "%";
  for (char ch : word) {
    // One pass does the three replacements of the escaping rule at once: the "!" added before
    // "%" and "_" is never itself doubled.
    if (ch == '!' || ch == '%' || ch == '_') pattern += '!';
    pattern += ch;
  }
  pattern += '%';
  return pattern;
}

void build_extension_filter(std::string& sql, SqlParams& params,
                            std::span<const std::string> disabled_extensions) {
  for (const std::string& ext : disabled_extensions) {
    // Only the formats the table marks are hidden (the JPEG ones stay listed); the names are
    // compared byte for byte, so an entry that is not a lower-case extension hides nothing.
    const MediaFormat* format = find_media_format(ext);
    if (format == nullptr || !format->listing_hides) continue;
    // GLOB is case-sensitive, so the SQL lower-cases the file name before comparing. With the
    // pattern "*.abc", both "x.abc" and "X.ABC" are hidden, while "abc" without a dot stays.
    const std::size_t n = push_param(params, "*." + ext);
    sql += listing_sql::kExtension;
    append_number(sql, n);
  }
}

// Matching is by substring after full lower-casing, so "BEACH" finds a concept named "Beaches".
// Both loops stop once a name has matched, and each concept adds its id at most once. An empty
// word would match every concept that has a name, because an empty needle is found in any string.
std::string build_text_filter(SqlParams& params, std::string_view word, std::span<const Concept> concepts) {
  const std::string needle = unicode_full_lower(word);
  const auto contains = [&](const std::string& name) {
    return unicode_full_lower(name).find(needle) != std::string::npos;
  };
  std::string placeholders;
  for (const Concept& entry : concepts) {
    bool match = contains(entry.ja) || contains(entry.en);
    for (std::size_t i = 0; !match && i < entry.labels.size(); ++i) match = contains(entry.labels[i].second);
    for (std::size_t i = 0; !match && i < entry.aliases.size(); ++i) match = contains(entry.aliases[i]);
    if (!match) continue;
    if (!placeholders.empty()) placeholders += ',';
    // The question mark and the number together form one numbered placeholder, so two matches
    // after ?1 give "?2,?3".
    placeholders += '?';
    append_number(placeholders, push_param(params, std::string(entry.id)));
  }
  if (placeholders.empty()) return {};
  return std::string(listing_sql::kAutoTagOpen) + placeholders + listing_sql::kAutoTagClose;
}

std::optional<std::size_t> count_media(Connection& conn) {
  // Counts hidden copies and media of unmanaged folders too, which is why it bounds every listing
  // from above. An engine error is turned into no value because the result only sizes a
  // reservation, and the listing can run without it.
  auto stmt = conn.prepare_cached("SELECT COUNT(*) FROM media");
  if (!stmt) return std::nullopt;
  auto has_row = stmt->step();
  if (!has_row || !*has_row) return std::nullopt;
  auto count = stmt->column_int64(0);
  if (!count || *count < 0) return std::nullopt;
  return static_cast<std::size_t>(*count);
}

// The visibility rule and its parameter come before the filters so that the numbering starts at ?2
// for them. The direction word applies to the chosen column alone: sorting by size in reverse ends
// in "f.sort_key, f.id, m.size DESC, m.id ASC", so folders and ties keep their order.
ListingStatement build_grid_listing_statement(const ListingQuery& query, std::span<const Concept> concepts) {
  std::string sql = listing_sql::kGridSelect;
  append_visibility(sql);
  SqlParams params = visibility_params(query);
  append_filters(sql, params, query, concepts, /*with_range=*/true);
  sql += listing_sql::kGridOrder;
  switch (query.media_sort) {
    case MediaSort::taken_at: sql += listing_sql::kSortTakenAt; break;
    case MediaSort::filename: sql += listing_sql::kSortFilename; break;
    case MediaSort::size: sql += listing_sql::kSortSize; break;
  }
  sql += query.reverse_sort ? " DESC" : " ASC";
  sql += listing_sql::kGridOrderTail;
  return ListingStatement{std::move(sql), std::move(params)};
}

// Rows reach `visit` while the statement is still running, so an error on a later row arrives
// after earlier rows have been handed over. A caller that needs all or nothing must drop what it
// collected, as query_grid_listing does.
Status<DbError> visit_grid_listing(Connection& conn, const ListingQuery& query, std::span<const Concept> concepts,
                                   const GridRowVisitor& visit) {
  const ListingStatement statement = build_grid_listing_statement(query, concepts);
  auto stmt = prepare_bound(conn, statement.sql, statement.params);
  if (!stmt) return Err(std::move(stmt.error()));
  GridRow row;
  while (true) {
    auto has_row = stmt->step();
    if (!has_row) return Err(std::move(has_row.error()));
    if (!*has_row) break;
    if (!read_grid_row_fast(stmt->handle(), row)) {
      auto strict = read_grid_row(*stmt);
      if (!strict) return Err(std::move(strict.error()));
      row = std::move(*strict);
    }
    visit(row);
  }
  return {};
}

// Relies on the rows arriving sorted by folder. Folder ids 4, 4, 9 give groups of 2 and 1, but 4,
// 9, 4 would give three groups, since only the last one is compared.
void count_into_folder_groups(std::vector<Folder>& groups, std::int64_t folder_id) {
  if (!groups.empty() && groups.back().folder_id == folder_id) {
    ++groups.back().count;
  } else {
    groups.push_back(Folder{folder_id, {}, 1, std::nullopt});
  }
}

Status<DbError> name_folder_groups(Connection& conn, std::span<Folder> groups) {
  if (groups.empty()) return {};
  auto stmt = conn.prepare_cached(listing_sql::kFolderGroupInfo);
  if (!stmt) return Err(std::move(stmt.error()));
  for (Folder& group : groups) {
    // SQLite refuses to bind new values to a statement that has been stepped and not reset, so
    // each round starts by rewinding the one of the group before.
    stmt->reset();
    if (auto bound = stmt->bind_int64(1, group.folder_id); !bound) return Err(std::move(bound.error()));
    auto has_row = stmt->step();
    if (!has_row) return Err(std::move(has_row.error()));
    if (!*has_row) continue;
    auto name = stmt->column_text(0);
    if (!name) return Err(std::move(name.error()));
    auto taken_at = stmt->column_optional_int64(1);
    if (!taken_at) return Err(std::move(taken_at.error()));
    group.name = std::move(*name);
    group.taken_at = *taken_at;
  }
  return {};
}

Result<GridListing, DbError> query_grid_listing(Connection& conn, const ListingQuery& query,
                                                std::span<const Concept> concepts) {
  GridListing listing;
  if (auto bound = count_media(conn)) listing.rows.reserve(*bound);
  auto visited = visit_grid_listing(conn, query, concepts, [&](const GridRow& row) {
    listing.rows.push_back(row);
    count_into_folder_groups(listing.folders, row.folder_id);
  });
  if (!visited) return Err(std::move(visited.error()));
  // Names are looked up after the pass, when the groups are complete, so the cost is one lookup
  // per folder group and not one per row.
  if (auto named = name_folder_groups(conn, listing.folders); !named) return Err(std::move(named.error()));
  return listing;
}

Result<std::vector<TimelineBucket>, DbError> query_timeline(Connection& conn,
                                                            const std::filesystem::path& thumbs_db,
                                                            const ListingQuery& query,
                                                            std::span<const Concept> concepts) {
  std::string sql = listing_sql::kTimelineSelect;
  append_visibility(sql);
  SqlParams params = visibility_params(query);
  append_filters(sql, params, query, concepts, /*with_range=*/false);
  sql += listing_sql::kTimelineTail;

  auto stmt = prepare_bound(conn, sql, params);
  if (!stmt) return Err(std::move(stmt.error()));
  std::vector<TimelineBucket> buckets;
  std::vector<std::int64_t> video_ids;
  std::vector<std::size_t> video_buckets;  // the bucket of each video, in video order
  while (true) {
    auto has_row = stmt->step();
    if (!has_row) return Err(std::move(has_row.error()));
    if (!*has_row) break;
    // The engine dates only years 0000 to 9999 and gives NULL beyond; those media form one
    // undated group, which is left out like media without a capture time.
    if (stmt->column_is_null(0) || stmt->column_is_null(1)) continue;
    auto year = stmt->column_int64(0);
    if (!year) return Err(std::move(year.error()));
    // Checked before the casts below, which would otherwise wrap a bad value into a plausible one:
    // month 257 would become 1.
    if (*year < std::numeric_limits<std::int32_t>::min() || *year > std::numeric_limits<std::int32_t>::max()) {
      return Err(out_of_range(*year, 0, "year"));
    }
    auto month = stmt->column_int64(1);
    if (!month) return Err(std::move(month.error()));
    if (*month < 1 || *month > 12) return Err(out_of_range(*month, 1, "month"));
    auto photos = read_unsigned<std::uint32_t>(*stmt, 2, "photos");
    if (!photos) return Err(std::move(photos.error()));
    // The rows of one month come together, newest month first.
    const auto y = static_cast<std::int32_t>(*year);
    const auto m = static_cast<std::uint8_t>(*month);
    // The grouping gives each video its own row, so a month spans several rows. Three photos and
    // videos 8 and 9 in one June arrive as three rows, one with a NULL id and a photo count of 3,
    // two with a photo count of 0, and they share one bucket.
    if (buckets.empty() || buckets.back().year != y || buckets.back().month != m) {
      buckets.push_back(TimelineBucket{y, m, 0, 0});
    }
    buckets.back().photos += *photos;
    if (!stmt->column_is_null(3)) {
      auto id = stmt->column_int64(3);
      if (!id) return Err(std::move(id.error()));
      video_ids.push_back(*id);
      // An index is kept and not a pointer, because adding later buckets may move the vector's
      // elements.
      video_buckets.push_back(buckets.size() - 1);
    }
  }
  // All videos are asked about in one call after the rows are read, and answer i belongs to
  // video_ids[i], hence the two parallel vectors.
  auto listed = listed_videos(thumbs_db, video_ids);
  if (!listed) return Err(std::move(listed.error()));
  for (std::size_t i = 0; i < video_ids.size(); ++i) {
    if ((*listed)[i]) ++buckets[video_buckets[i]].videos;
  }
  // Has to wait until the videos are counted: a month holding a single video without a current
  // thumbnail has a bucket by now but nothing in it. Erasing any earlier would also make the
  // stored bucket indices wrong.
  std::erase_if(buckets, [](const TimelineBucket& b) { return b.photos == 0 && b.videos == 0; });
  return buckets;
}

}  // namespace torvel
