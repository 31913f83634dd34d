// Saving one photo's edit with its history, and reading the history back.
//
// Order of the save, and why: the sidecar is written before the catalogue so that a crash between
// the two leaves the newer edit in the sidecar, whose changed time makes the next scan take it
// over; the catalogue transaction then re-reads media.edit under library_writer_lock, so an edit
// changed meanwhile (a scan importing a sidecar) is never overwritten; and a failed transaction
// writes the previous edit back into the sidecar, so the two agree again. No file is written while
// library_writer_lock is held.
#include "indexer/edit/edit_save.h"

#include <algorithm>

#include "indexer/edit/edit_normalize.h"
#include "indexer/write_locks/write_locks.h"
#include "indexer/sidecar/annotation_writers.h"
#include "indexer/sidecar/sidecar_entries.h"
#include "indexer/sidecar/sidecar_format.h"
#include "library/annotations/edit_rows.h"
#include "library/annotations/folder_sidecar_time.h"
#include "library/catalog/folder_root.h"
#include "library/db/open.h"
#include "library/db/writer_lock.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

// The catalogue half of the save, inside the immediate transaction.
Status<> write_catalogue(Connection& conn, std::int64_t id, const EditedMedia& photo,
                         const std::optional<std::optional<std::int64_t>>& sidecar_time,
                         const std::optional<std::string>& new_text,
                         const std::optional<std::pair<std::string, std::string>>& lists) {
  auto now = read_media_edit(conn, id);
  if (!now) return Err(now.error().text());
  if (!*now || **now != photo.edit_text) return Err(kPhotoChangedBeforeSaveText);

  if (sidecar_time) {
    if (auto s = mark_edited_folder_sidecar_time(conn, photo.folder_id, *sidecar_time); !s) {
      return Err(s.error().text());
    }
  }
  if (auto m = set_media_edit(conn, id, new_text); !m) return Err(m.error().text());
  if (!lists) return Ok();
  Status<DbError> history = lists->first == "[]" && lists->second == "[]"
                                ? delete_edit_history(conn, id)
                                : store_edit_history(conn, id, new_text, lists->first, lists->second);
  if (!history) return Err(history.error().text());
  return Ok();
}

std::string history_list_text(const std::vector<Edit>& list, bool keep_last) {
  if (list.size() <= kEditHistoryLimit) return edit_list_to_json(list);
  const auto first = keep_last ? list.end() - kEditHistoryLimit : list.begin();
  return edit_list_to_json(std::vector<Edit>(first, first + kEditHistoryLimit));
}

bool over_spot_bound(const Edit& edit) {
  return edit.redeye.size() > kMaxEditSpots || edit.retouch.size() > kMaxEditSpots;
}

}  // namespace

Result<std::vector<std::string>> save_edit(const LibraryPaths& paths, std::int64_t id, const Edit& edit,
                                           const std::optional<EditHistory>& history, const SaveEditHooks& hooks) {
  // Checked on the edit as given: sanitizing may drop spots, but a list this long is no editing
  // session's, and neither is a history record's.
  bool over_bound = over_spot_bound(edit);
  if (history) {
    for (const auto* list : {&history->past, &history->future}) {
      over_bound = over_bound || std::any_of(list->begin(), list->end(), over_spot_bound);
    }
  }
  if (over_bound) return Err(edit_too_many_spots_text());

  auto operation = edit_operation_lock().lock();
  if (!operation) return Err(kEditLockPoisonedText);

  const Edit normalized = sanitize_edit(copy_edit(edit));
  std::optional<nlohmann::json> new_value;
  std::optional<std::string> new_text;
  if (!edit_eq(normalized, Edit{})) {
    new_value = edit_to_json_value(normalized);
    new_text = edit_stored_text(normalized);
  }
  std::optional<std::pair<std::string, std::string>> lists;
  if (history) lists.emplace(history_list_text(history->past, true), history_list_text(history->future, false));

  auto conn = open_library_db(paths.library_db);
  if (!conn) return Err(conn.error().text());
  auto photo = read_edited_media(*conn, id);
  if (!photo) return Err(photo.error().text());
  if (!*photo) return std::vector<std::string>();

  // Kept to put the sidecar back; an unreadable old edit stops the save before any write.
  std::optional<nlohmann::json> old_value;
  if ((*photo)->edit_text) {
    auto parsed = parse_sidecar_text(*(*photo)->edit_text);
    if (!parsed) return Err(parsed.error());
    old_value = std::move(*parsed);
  }

  const EditedMedia& p = **photo;
  auto root = folder_write_root(*conn, p.folder);
  if (!root) return Err(root.error().text());
  std::vector<std::string> unwritten;
  // The sidecar's new time when the write succeeded (itself none when no sidecar is left).
  std::optional<std::optional<std::int64_t>> sidecar_time;
  if (auto written = write_sidecar_edits(p.folder, p.filename, new_value, *root)) {
    sidecar_time = *written;
  } else {
    unwritten.push_back(p.folder);
  }

  if (hooks.before_transaction) hooks.before_transaction();
  auto saved = with_library_write(*conn, TransactionMode::Immediate,
                                  [&] { return write_catalogue(*conn, id, p, sidecar_time, new_text, lists); });
  if (saved) return unwritten;

  // library_writer_lock is released here; the transaction was rolled back.
  if (!sidecar_time) return Err(saved.error());
  if (!write_sidecar_edits(p.folder, p.filename, old_value, *root)) {
    return Err(translate_message(current_locale(), "indexer.edit_restore_failed",
                                 {{"path", p.folder}, {"error", saved.error()}}));
  }
  return Err(saved.error());
}

Result<EditHistory> load_edit_history(const LibraryPaths& paths, std::int64_t id) {
  auto conn = open_library_db_readonly(paths.library_db);
  if (!conn) return Err(conn.error().text());
  auto stored = read_edit_history(*conn, id);
  if (!stored) return Err(stored.error().text());
  EditHistory history;
  if (!*stored) return history;
  if (!(*stored)->current) return history;  // stale: the lists belong to another edit
  if (auto list = edit_list_from_json((*stored)->past)) history.past = std::move(*list);
  if (auto list = edit_list_from_json((*stored)->future)) history.future = std::move(*list);
  return history;
}

std::string undo_history_corrupt_text() {
  return translate_message(current_locale(), "indexer.undo_history_corrupt");
}

std::string edit_too_many_spots_text() {
  return translate_message(current_locale(), "indexer.edit_too_many_spots",
                           {{"max", std::to_string(kMaxEditSpots)}});
}

std::string photo_missing_text() { return translate_message(current_locale(), "indexer.photo_missing"); }

}  // namespace torvel
