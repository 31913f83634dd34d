// The catalogue side of the thumbnail road: the library.db rows that thumbnails are made from (the
// queue fill's candidates, the rebuilds' files, the one video of an on-demand sprite, the one
// photo of an edited thumbnail) and the thumbnail writer's update of a media row. The thumbnail
// builder's fill and rebuilds, the sprite store and the edited-thumbnail cache call the readers on
// read-only connections of their own; each reader prepares its statement afresh, outside the
// statement cache, and takes no lock. Errors are the engine's DbError; a stored value of another
// type than the column's is a Sqlite DbError from the typed column getters.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// A media row that may get a thumbnail job, with its folder's path.
struct ThumbnailCandidate {
  std::int64_t id = 0;
  std::string folder_path;
  std::string filename;
  std::int64_t kind = 0;
  std::optional<std::int64_t> duration_ms;
};

// The candidates among `ids` (at most kInListChunk of them, bound from ?1): rows of managed folders
// that are no duplicate copy, in the engine's order. An id without such a row is left out.
Result<std::vector<ThumbnailCandidate>, DbError> thumbnail_candidates_among(Connection& library,
                                                                            std::span<const std::int64_t> ids);

// The visible media (visible_media.h) of folder `folder_id`, or of the whole managed library for
// nullopt, in folder sort order and, within a folder, by capture time.
Result<std::vector<ThumbnailCandidate>, DbError> visible_thumbnail_candidates(
    Connection& library, std::optional<std::int64_t> folder_id);

// The ids of every media row of folder `folder_id`, managed or not, in the engine's order.
Result<std::vector<std::int64_t>, DbError> thumbnail_folder_media_ids(Connection& library, std::int64_t folder_id);

// A media row's file, for the rebuilds.
struct ThumbnailFileRow {
  std::int64_t id = 0;
  std::string folder_path;
  std::string filename;
};

// Hands `visit` every media row of a managed folder, duplicate copies included, one row at a time
// as the statement steps (a whole library is never held at once). The first failed step or column
// read ends it with that error.
Status<DbError> for_each_managed_thumbnail_file(Connection& library,
                                                const std::function<void(const ThumbnailFileRow&)>& visit);

// What the folder rebuild reads of folder `folder_id`.
struct FolderThumbnailFiles {
  bool found = false;                   // the folder has a row
  bool managed = false;                 // its `managed` is not 0
  std::vector<ThumbnailFileRow> files;  // its media rows, read only when it is managed
};

// The folder's `managed` value and then, when it is managed, its media rows, duplicate copies
// included. The flag's statement stays open until the rows are read, so that both come from one
// snapshot of the catalogue.
Result<FolderThumbnailFiles, DbError> folder_thumbnail_files(Connection& library, std::int64_t folder_id);

// The file of a video row, for an on-demand sprite.
struct VideoFileRow {
  std::string folder_path;
  std::string filename;
  std::optional<std::int64_t> duration_ms;
};

// The row of `media_id` when it is a video (kind 1); nullopt for any other row or none.
Result<std::optional<VideoFileRow>, DbError> video_file_row(Connection& library, std::int64_t media_id);

// The file, the stored edit text and the file version of an edited photo.
struct EditedPhotoRow {
  std::string folder_path;
  std::string filename;
  std::string edit_text;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
};

// The row of `media_id` when it carries an edit; nullopt when it has none or there is no row.
Result<std::optional<EditedPhotoRow>, DbError> edited_photo_row(Connection& library, std::int64_t media_id);

// A media row's stored width and height.
struct MediaDimensions {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// The thumbnail writer's update of media row `media_id` from its new thumbnail (thumb_width x
// thumb_height): stores `color`, takes the thumbnail's dimensions when the row's are unknown (a
// zero), and swaps the row's own when its orientation disagrees with a thumbnail that is not
// square. Answers the row's dimensions from before the update, or nullopt (nothing written) when
// the row is gone. The caller holds the library write transaction (with_library_write); both
// statements go through the connection's cache, as the writer runs batch after batch on one
// connection.
Result<std::optional<MediaDimensions>, DbError> update_media_from_thumbnail(Connection& library,
                                                                            std::int64_t media_id,
                                                                            std::int64_t color,
                                                                            std::int64_t thumb_width,
                                                                            std::int64_t thumb_height);

}  // namespace torvel
