// The catalogue side of the scan's sidecar import: the statements that clear a folder's
// annotations and apply its sidecar's entries, prepared once per import through the connection's
// cache, and the look-ups of a folder's media rows by file name. All run inside the import's write
// transaction (with_library_write, under library_writer_lock); nothing here takes a lock. Errors
// are the database layer's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/annotations/folder_sidecar_time.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// The import's writes for one pass over its folders. Each write names the file by its folder id
// and its file name, matched byte for byte; a name without a row changes nothing. Must not outlive
// the connection.
class SidecarImportWriter {
 public:
  // Prepares every statement, then answers the first that failed.
  static Result<SidecarImportWriter, DbError> prepare(Connection& conn);

  // Clears the stars, ratings, rotations and edits of the folder's media and deletes their tags.
  Status<DbError> clear_folder(std::int64_t folder_id);
  // The rating, with the star that follows from it (TORVEL_STAR_OF_RATING_SQL).
  Status<DbError> set_rating(std::int64_t folder_id, const std::string& filename, std::int64_t rating);
  Status<DbError> add_tag(std::int64_t folder_id, const std::string& filename, std::string_view tag);
  Status<DbError> set_rotation(std::int64_t folder_id, const std::string& filename, std::int64_t rotate);
  Status<DbError> set_edit(std::int64_t folder_id, const std::string& filename, std::string_view edit);
  // The folder's sidecar time, as mark_folder_sidecar_time records it.
  Status<DbError> record_folder_time(std::int64_t folder_id, std::optional<std::int64_t> time);

 private:
  SidecarImportWriter(Statement reset, Statement rotate, Statement edit, Statement rating, Statement delete_tags,
                      Statement insert_tag, FolderTimeRecorder folder_time)
      : reset_(std::move(reset)),
        rotate_(std::move(rotate)),
        edit_(std::move(edit)),
        rating_(std::move(rating)),
        delete_tags_(std::move(delete_tags)),
        insert_tag_(std::move(insert_tag)),
        folder_time_(std::move(folder_time)) {}

  Statement reset_, rotate_, edit_, rating_, delete_tags_, insert_tag_;
  FolderTimeRecorder folder_time_;
};

// The version of one media row: id, size, modification time in nanoseconds (the seconds column
// times 10^9 when the nanosecond column is empty; none when that does not fit an integer).
struct MediaVersion {
  std::int64_t id = 0;
  std::int64_t size = 0;
  std::optional<std::int64_t> mtime_ns;
};
// The version of the folder's row of `filename`; none without one. Through the connection's cache.
Result<std::optional<MediaVersion>, DbError> query_media_version(Connection& conn, std::int64_t folder_id,
                                                                 const std::string& filename);
// The id of the folder's row of `filename`; none without one. Through the connection's cache.
Result<std::optional<std::int64_t>, DbError> query_media_id(Connection& conn, std::int64_t folder_id,
                                                            const std::string& filename);

}  // namespace torvel
