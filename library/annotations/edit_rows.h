// The catalogue side of the edit writers (the save of one photo's edit with its history, and the
// reset of edits): media.edit and the table edit_history. Every statement goes through the
// connection's cache. The writes run inside the caller's write transaction (with_library_write,
// under library_writer_lock); nothing here takes a lock. Errors are the database layer's, a column
// that cannot be read included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// A media item in its folder, with its stored edit text (none when NULL).
struct EditedMedia {
  std::int64_t folder_id = 0;
  std::string folder;  // folder.path
  std::string filename;
  std::optional<std::string> edit_text;
};

// The item with its folder and edit; none without its row.
Result<std::optional<EditedMedia>, DbError> read_edited_media(Connection& conn, std::int64_t media_id);

// The item's media.edit as it is now: none without the row, else the text (itself none for NULL).
Result<std::optional<std::optional<std::string>>, DbError> read_media_edit(Connection& conn,
                                                                           std::int64_t media_id);

// Sets media.edit (NULL when none).
Status<DbError> set_media_edit(Connection& conn, std::int64_t media_id,
                               const std::optional<std::string>& edit_text);

// The item's history row joined with its media row: whether the row belongs to the present edit
// (cur IS media.edit), and its past and future lists as stored. None without a row.
struct StoredEditHistory {
  bool current = false;
  std::string past;
  std::string future;
};
Result<std::optional<StoredEditHistory>, DbError> read_edit_history(Connection& conn, std::int64_t media_id);

// Replaces the item's history row with the edit `cur` (NULL when none) and the two lists.
Status<DbError> store_edit_history(Connection& conn, std::int64_t media_id, const std::optional<std::string>& cur,
                                   const std::string& past, const std::string& future);
// Deletes the item's history row; none there is no error.
Status<DbError> delete_edit_history(Connection& conn, std::int64_t media_id);

// A photo (kind 0) in a managed folder that has an edit: the one the reset of edits works on.
struct ResettablePhoto {
  std::int64_t folder_id = 0;
  std::string folder;
  std::string filename;
};
// The photo, when it is one the reset works on; else none.
Result<std::optional<ResettablePhoto>, DbError> read_resettable_photo(Connection& conn, std::int64_t media_id);

// The item's edit text (none when NULL) and whether it is still a photo in a managed folder, in the
// folder `folder_id`. None without its row.
struct ResetCheck {
  std::optional<std::string> edit_text;
  bool qualifies = false;
};
Result<std::optional<ResetCheck>, DbError> read_reset_check(Connection& conn, std::int64_t media_id,
                                                            std::int64_t folder_id);

// The item's history as the reset reads it, through a join that keeps an item without a history
// row: whether the history row belongs to the present edit, and then (only then read) its past list
// as stored (none when NULL).
struct HistoryPast {
  bool current = false;
  std::optional<std::string> past;
};
// None without the media row.
Result<std::optional<HistoryPast>, DbError> read_history_past(Connection& conn, std::int64_t media_id);
// The same, and none too when the item's edit is no longer `edit_text`.
Result<std::optional<HistoryPast>, DbError> read_history_past_of_edit(Connection& conn, std::int64_t media_id,
                                                                      const std::string& edit_text);

// Clears the edit of the photo when it is still `edit_text` in the folder; true when exactly one
// row changed.
Result<bool, DbError> clear_photo_edit(Connection& conn, std::int64_t media_id, std::int64_t folder_id,
                                       const std::string& edit_text);
// Replaces the item's history row with the one a reset leaves: no present edit, the past list
// given, an empty future.
Status<DbError> store_reset_edit_history(Connection& conn, std::int64_t media_id, const std::string& past);

}  // namespace torvel
