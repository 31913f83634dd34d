// The grid and timeline listings: the two queries behind the library views. The grid listing gives
// every visible media row in display order with its folder groups (the `grid` and `folders`
// commands); the timeline counts the visible photos and videos per month of capture (`timeline`).
//
// Both take the same filter and build their SQL at run time from fixed fragments. Every value,
// the user's search words included, is bound as a numbered parameter; no text of the user's ever
// becomes SQL. Parameter ?1 is always the include_media_id (-1 when absent).
//
// The caller opens the connection (read-only) on its blocking worker and passes it in; the
// queries only read. Statements go through the connection's statement cache, one entry per
// combination of filters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "library/auto_tags/concept.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"
#include "library/options/app_options.h"

namespace torvel {

// The input of both listings: the command's FilterArg, the disabled extensions and the user's
// two ordering options.
struct ListingQuery {
  bool star = false;
  bool video = false;
  bool photos_only = false;
  bool geo = false;
  bool has_faces = false;
  std::optional<std::int64_t> person_id;
  std::optional<std::string> text;
  std::optional<std::int64_t> from;  // ms, inclusive; grid only
  std::optional<std::int64_t> to;    // ms, exclusive; grid only
  std::optional<std::int64_t> include_media_id;
  std::vector<std::string> disabled_extensions;  // lower-case extensions switched off
  bool reverse_sort = false;                     // descending when true
  MediaSort media_sort = MediaSort::taken_at;
};

// One row of the grid listing.
struct GridRow {
  std::int64_t id = 0;
  std::int64_t folder_id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t color = 0;  // 0xRRGGBB; mid grey 0x808080 when unknown
  std::uint8_t kind = 0;    // 0 photo, 1 video
  bool star = false;        // star_of_rating(rating)
  std::uint8_t rating = 0;  // 0..5
  std::uint16_t rotate = 0;
  std::optional<std::string> edit;  // the edit JSON

  friend bool operator==(const GridRow&, const GridRow&) = default;
};

// One folder group: a run of consecutive rows of one folder.
struct Folder {
  std::int64_t folder_id = 0;
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::int64_t> taken_at;  // the folder's earliest capture time, filters aside

  friend bool operator==(const Folder&, const Folder&) = default;
};

struct GridListing {
  std::vector<GridRow> rows;    // display order
  std::vector<Folder> folders;  // in the same order
};

struct TimelineBucket {
  std::int32_t year = 0;
  std::uint8_t month = 0;  // 1..12
  std::uint32_t photos = 0;
  std::uint32_t videos = 0;

  friend bool operator==(const TimelineBucket&, const TimelineBucket&) = default;
};

// The values bound to a statement being built; value i is parameter ?(i+1).
using SqlParam = std::variant<std::int64_t, std::string>;
using SqlParams = std::vector<SqlParam>;

// The statement of the grid listing for `query`: its SQL text and its parameters in number order,
// exactly as query_grid_listing prepares and binds them.
struct ListingStatement {
  std::string sql;
  SqlParams params;
};
ListingStatement build_grid_listing_statement(const ListingQuery& query, std::span<const Concept> concepts);

// The grid listing in display order: folders by sort key then id, media within a folder by the
// chosen column and direction, then by id ascending. `concepts` is the concept catalogue in its
// order, for the automatic-tag part of the text filter. Fails with a Sqlite DbError on any engine
// error or when a value does not fit its field (a negative width, a kind above 255, a rotation
// above 65535, a NULL where a number is needed); no partial listing is returned.
Result<GridListing, DbError> query_grid_listing(Connection& conn, const ListingQuery& query,
                                                std::span<const Concept> concepts);

// The grid listing's rows one at a time, in display order, for a caller that keeps less than
// whole rows: `visit` sees each row in one GridRow reused from row to row (so it must copy what it
// keeps), with the checks and errors of query_grid_listing. Folder groups are the caller's.
using GridRowVisitor = std::function<void(const GridRow&)>;
Status<DbError> visit_grid_listing(Connection& conn, const ListingQuery& query, std::span<const Concept> concepts,
                                   const GridRowVisitor& visit);

// The number of media rows, an upper bound of any listing's length, or none when it cannot be
// read. Reserving it up front lets a listing of the whole library write each row once into
// memory touched once; the untouched part of a large reservation costs only address space.
std::optional<std::size_t> count_media(Connection& conn);

// Counts a row of `folder_id` into the folder groups being built in row order: one more in the
// last group when it is that folder's, else a new unnamed group of 1.
void count_into_folder_groups(std::vector<Folder>& groups, std::int64_t folder_id);

// Gives each group its folder's name and earliest capture time (of all the folder's media,
// listed or not), one indexed lookup per group. A group whose folder is no longer a managed
// folder row keeps an empty name and no time.
Status<DbError> name_folder_groups(Connection& conn, std::span<Folder> groups);

// The month buckets of the visible dated media, newest month first. `from` and `to` are ignored.
// A video counts only when listed_videos lets it into the grid, asked of the thumbs.db at
// `thumbs_db` (opened only when a dated video passes the filter), so the months count the items
// the grid shows. Media whose capture time lies outside the years the engine can date (beyond
// 9999) count as undated, so one bad time cannot fail the timeline. A month left without items
// has no bucket.
Result<std::vector<TimelineBucket>, DbError> query_timeline(Connection& conn,
                                                            const std::filesystem::path& thumbs_db,
                                                            const ListingQuery& query,
                                                            std::span<const Concept> concepts);

// Appends one " AND LOWER(m.filename) NOT GLOB ?n" clause per honoured disabled extension (one
// the table of media formats lets the listings hide, compared exactly, so entries must be lower
// case) and its pattern "*.<ext>". Other entries, jpg among them, are skipped.
void build_extension_filter(std::string& sql, SqlParams& params, std::span<const std::string> disabled_extensions);

// The automatic-tag part of one search word's clause: appends the id of every concept whose
// lower-cased names (ja, en, labels, aliases) contain the fully lower-cased word, and returns
// " OR EXISTS (... a.concept_id IN (?i,?j,...))", or "" when no concept matched.
std::string build_text_filter(SqlParams& params, std::string_view word, std::span<const Concept> concepts);

// A search word as a LIKE pattern with "!" as the escape character: "!" -> "!!", "%" -> "!%",
// "_" -> "!_", wrapped in "%...%".
std::string like_pattern_for_word(std::string_view word);

}  // namespace torvel
