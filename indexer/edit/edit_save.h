// Saving a photo's edit with its undo history, and reading the history back. The current edit
// lives in three places kept in step: media.edit, the "edit" entry of the photo in its folder's
// sidecar, and the photo's edit_history row (cur, past, future). The history lists count only
// while edit_history.cur equals media.edit (NULL equal to NULL); any other writer of media.edit
// (a scan importing a sidecar) thereby hides them.
//
// Saving writes the sidecar first and the catalogue second; when the catalogue transaction fails
// the previous edit is written back into the sidecar. Nothing here refreshes edited thumbnails:
// their cache is keyed on the stored text, so the next request renders the new edit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "indexer/edit/edit.h"
#include "library/core/result.h"
#include "library/db/library_paths.h"

namespace torvel {

// At most this many entries are kept in each history list on save.
inline constexpr std::size_t kEditHistoryLimit = 50;

inline constexpr const char* kPhotoChangedBeforeSaveText = "photo changed before edit could be saved";

// A test's injection point into save_edit, not a seam (the application leaves it empty): runs,
// when set, after the sidecar write and before library_writer_lock is taken (where another writer
// may change the photo).
struct SaveEditHooks {
  std::function<void()> before_transaction;
};

// Saves `edit` (sanitized; the neutral record is stored as NULL and removes the sidecar entry)
// for photo `id`, with `history` trimmed to the last 50 past and first 50 future entries when
// given (two empty lists delete the history row; none leaves the row as it is). Returns the
// folders whose sidecar could not be written (empty, or the photo's folder); an unknown id writes
// nothing and returns an empty list. Errors, in the full "text: cause" form:
// edit_too_many_spots_text() when `edit`, or a record of `history`, holds more than kMaxEditSpots
// red-eye ellipses or retouch spots (sidecar_entries.h; refused before any lock, read or write),
// "edit operation lock poisoned", the database's text, the JSON parser's text for an unreadable old media.edit (before
// any write), kPhotoChangedBeforeSaveText, "library database writer lock is poisoned", and the
// translated "indexer.edit_restore_failed" when the sidecar could not be put back either.
// Takes edit_operation_lock for the whole call; the caller holds none of the process-wide locks.
Result<std::vector<std::string>> save_edit(const LibraryPaths& paths, std::int64_t id, const Edit& edit,
                                           const std::optional<EditHistory>& history,
                                           const SaveEditHooks& hooks = {});

// The photo's history when its row is current (cur IS media.edit); two empty lists when there is
// no row or it is stale. A list that does not parse counts as empty, each on its own. Errors are
// the database's text. Takes no lock (own read-only connection).
Result<EditHistory> load_edit_history(const LibraryPaths& paths, std::int64_t id);

// The texts of "indexer.edit_too_many_spots" (with the bound), "indexer.undo_history_corrupt" and
// "indexer.photo_missing" in the process locale.
std::string edit_too_many_spots_text();
std::string undo_history_corrupt_text();
std::string photo_missing_text();

}  // namespace torvel
