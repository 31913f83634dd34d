// The catalogue side of the annotation commands (set_star, set_rating, edit_tag, rotate): the
// look-ups that group their media ids by folder, and the one-item writes of each command; and the
// file of one item, which the sidecar writers of automatic tags look up. The writes run inside the
// caller's write transaction (with_library_write); the two grouping look-ups inside a read
// transaction of the caller's, each prepared once per call outside the connection's cache. Each
// write statement is prepared afresh for each item, outside the cache too. read_media_location
// goes through the cache, on whatever connection it is given. No lock is taken here. Errors are
// the database layer's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// A media item with the folder it lies in.
struct MediaInFolder {
  std::int64_t media_id = 0;
  std::int64_t folder_id = 0;
  std::string folder_path;  // as the folder row stores it
  std::string filename;
};

// The folder of each of `ids`, in the order of `ids` (an id given twice comes twice); an id whose
// row is missing or cannot be read is left out. Fails only when the statement cannot be prepared.
Result<std::vector<MediaInFolder>, DbError> look_up_media_folders(Connection& conn,
                                                                  std::span<const std::int64_t> ids);

// A media item's file and its stored rotation (media.rotate, not range-checked).
struct MediaRotation {
  std::int64_t media_id = 0;
  std::string folder_path;
  std::string filename;
  std::int64_t rotate = 0;
};

// The rotation of each of `ids`, with the same answers as look_up_media_folders.
Result<std::vector<MediaRotation>, DbError> read_media_rotations(Connection& conn,
                                                                 std::span<const std::int64_t> ids);

// The folder path and file name of one media item; none without its row. Through the connection's
// cache; a column that cannot be read is an error.
Result<std::optional<std::pair<std::string, std::string>>, DbError> read_media_location(Connection& conn,
                                                                                        std::int64_t media_id);

// Stars or unstars the item; its rating follows (TORVEL_RATING_OF_STAR_SQL).
Status<DbError> set_media_star(Connection& conn, std::int64_t media_id, bool star);
// Sets the item's rating (0 to 5, checked by the caller); its star follows (TORVEL_STAR_OF_RATING_SQL).
Status<DbError> set_media_rating(Connection& conn, std::int64_t media_id, std::int64_t rating);
// Adds the tag to the item (nothing when it has it), or removes it (nothing when it has not).
Status<DbError> add_media_tag(Connection& conn, std::int64_t media_id, const std::string& tag);
Status<DbError> remove_media_tag(Connection& conn, std::int64_t media_id, const std::string& tag);
// Sets the item's rotation in degrees.
Status<DbError> set_media_rotation(Connection& conn, std::int64_t media_id, std::int64_t angle);

}  // namespace torvel
