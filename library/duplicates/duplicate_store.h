// The duplicate review's statements on library.db: the listing the finder walks, the current row
// of one shown item, the row a removal checks before it changes anything, and whether a file
// version has an accepted automatic tag. Every operation takes the caller's connection (read-only
// suffices), takes no lock and fails with the database's DbError; the finder and the selection
// check in indexer/duplicates turn that into their own error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// The annotation flag of a media row `m`: user work that makes a copy the one to keep. A string
// literal, so that the statements built with it stay constant texts.
#define TORVEL_DUPLICATE_ANNOTATION_SQL                                  \
  "(m.star != 0 OR m.rating != 0 OR m.rotate != 0 OR m.edit IS NOT NULL" \
  " OR EXISTS(SELECT 1 FROM tag t WHERE t.media_id = m.id)"              \
  " OR EXISTS(SELECT 1 FROM edit_history h WHERE h.media_id = m.id)"     \
  " OR EXISTS(SELECT 1 FROM face fc WHERE fc.media_id = m.id))"

// One media row of a managed folder as the review lists it.
struct DuplicateRow {
  std::int64_t id = 0;
  std::string filename;  // media.filename as stored
  std::string folder;    // folder.path as stored
  std::int32_t kind = 0;
  bool has_annotations = false;  // TORVEL_DUPLICATE_ANNOTATION_SQL
};

// The rows of every managed folder in ascending id, read one at a time: a review lists every file
// of the library. The statement is prepared outside the connection's cache when the listing is
// opened and lives as long as the listing, which must not outlive the connection.
class DuplicateListing {
 public:
  static Result<DuplicateListing, DbError> open(Connection& library);

  // The next row; none after the last. Errors: the step's, a column of another type, or a kind
  // beyond the 32-bit range ("out of range integral type conversion attempted").
  Result<std::optional<DuplicateRow>, DbError> next();

 private:
  explicit DuplicateListing(Statement stmt) : stmt_(std::move(stmt)) {}
  Statement stmt_;
};

// How many media rows the managed folders hold, when the count can be read: a size hint only, so
// every failure is none. Prepared outside the cache.
std::optional<std::int64_t> managed_media_count_hint(Connection& library);

// The row `id` as the listing reads it, when it is in a managed folder; none otherwise. Its size
// column must be an integer (the row's size is not kept: the file's own is what the review
// compares). From the connection's cache. Errors as DuplicateListing::next.
Result<std::optional<DuplicateRow>, DbError> load_current_duplicate_row(Connection& library, std::int64_t id);

// The row a removal checks before it changes anything: the file name, the folder as stored and the
// folder's managed flag; none when no row has the id. From the connection's cache.
struct RemovalRow {
  std::string filename;
  std::string folder;
  std::int64_t managed = 0;
};
Result<std::optional<RemovalRow>, DbError> load_removal_row(Connection& library, std::int64_t id);

// Whether the media has an accepted automatic tag from a complete tagging scan of exactly the
// version (`size`, `mtime_ns`). From the connection's cache.
Result<bool, DbError> has_accepted_auto_tag_of_version(Connection& library, std::int64_t media_id,
                                                       std::int64_t size, std::int64_t mtime_ns);

// A read transaction ("BEGIN", deferred: it takes its shared lock at the first read, and keeps no
// writer of the WAL waiting), for a run of questions that should look at the database once, and
// its end ("COMMIT"). The caller pairs them and opens no other transaction in between.
Status<DbError> begin_read_snapshot(Connection& library);
Status<DbError> end_read_snapshot(Connection& library);

}  // namespace torvel
