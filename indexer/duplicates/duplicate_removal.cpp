/*
 * Takes a batch of ids out of the library as one unit. The entry point checks the id list, takes
 * three locks and hands over to remove_locked, which reads and checks the whole batch before its
 * first write. For an exclusion the sidecars are then marked, and the rows are deleted last. The
 * state of the marks before the call is kept in a PriorFlags map, filled before the first mark is
 * written, so a failed write or a failed deletion can be undone from it.
 */
#include "indexer/duplicates/duplicate_removal.h"

#include <atomic>
#include <chrono>

#include "indexer/duplicates/duplicate_checks.h"
#include "indexer/scan_pipeline/library_scan_lock.h"
#include "indexer/scan_pipeline/run_scan.h"
#include "indexer/scan_store/folder_rows.h"
#include "indexer/scan_store/media_removal.h"
#include "indexer/write_locks/write_locks.h"
#include "indexer/sidecar/annotation_writers.h"
#include "indexer/sidecar/sidecar_entries.h"
#include "library/catalog/folder_root.h"
#include "library/core/clock.h"
#include "library/core/path_text.h"
#include "library/db/open.h"
#include "library/duplicates/duplicate_store.h"

namespace torvel {
namespace {

constexpr auto kLibraryLockRetry = std::chrono::milliseconds(25);

// Nothing ever sets it: the removal is not cancellable once its locks are held.
const std::atomic<bool> kNeverCancelled{false};

// The row's own absence is an empty optional inside a successful result, so it is tested apart
// from the query error. The root stays empty here and is filled in by remove_locked, which holds
// the list of stored roots.
Result<RemovalItem, DuplicateError> check_row(Connection& library, std::int64_t id) {
  auto row = load_removal_row(library, id);
  if (!row) return Err(duplicate_database_error(row.error()));
  if (!*row) return Err(library_item_missing_error(id));
  auto& [filename, folder, managed] = **row;
  if (managed != 1) return Err(stale_item_error(id, kNotManagedText));
  auto normalised = normalize_root_path(folder);
  if (!normalised) return Err(duplicate_io_error(normalised.error()));
  // Only the refusal of an unsafe name matters; the joined path is dropped. The check has to come
  // before the next line, which moves the filename out of the row.
  if (auto joined = safe_join_file_name(*normalised, filename); !joined) return Err(std::move(joined.error()));
  return RemovalItem{path_text(*normalised), std::move(filename), id, {}};
}

// The root each item's folder is written from.
std::map<std::string, std::string, PathComponentLess> roots_by_folder(std::span<const RemovalItem> items) {
  // Same ordering as FolderNames and built from the same items, so a folder taken from that table
  // is always found by roots.at(). When several items share a folder, emplace keeps the first
  // root.
  std::map<std::string, std::string, PathComponentLess> roots;
  for (const RemovalItem& item : items) roots.emplace(item.folder, item.root);
  return roots;
}

// The kind stays that of the first failure; a failed restoration only lengthens the message.
DuplicateError with_restore_failure(DuplicateError error, const Status<std::string>& restored) {
  if (!restored) error.message += kRestoreAlsoFailedText + restored.error();
  return error;
}

// Marks every folder's names; on a failed write restores the folders written so far (the failed
// one included, since a write may fail half-way).
Status<DuplicateError> mark_excluded(std::span<const RemovalItem> items, PriorFlags& prior) {
  // Two passes: the first records the present marks of each folder, the second writes. A sidecar
  // that cannot be read therefore ends the call while nothing has been changed, and `prior` is
  // complete before it can be needed.
  const FolderNames table = group_names_by_folder(items);
  const auto roots = roots_by_folder(items);
  for (const auto& [folder, names] : table) {
    auto marked = read_library_excluded(folder);
    if (!marked) return Err(DuplicateError{marked.error().text, DuplicateErrorKind::Sidecar});
    std::set<std::string> keys;
    // Stored as path keys because the restoration looks names up by path_key, not by their raw
    // spelling.
    for (const std::string& name : *marked) keys.insert(path_key(name));
    prior[folder] = std::move(keys);
  }
  // With folders A, B and C and a failed write in B, this holds A and B, so C is not touched by
  // the restoration.
  std::vector<std::string> written;
  for (const auto& [folder, names] : table) {
    written.push_back(folder);
    if (auto w = write_library_excluded(folder, names, true, roots.at(folder)); !w) {
      DuplicateError error{w.error().text, DuplicateErrorKind::Sidecar};
      return Err(with_restore_failure(std::move(error), restore_excluded_flags(prior, items, written)));
    }
  }
  return {};
}

// Expects the caller to hold the locks. Both connections are locals, so they are gone before the
// caller's locks are released.
Status<DuplicateError> remove_locked(const LibraryPaths& paths, std::span<const std::int64_t> ids, bool exclude) {
  auto library = open_library_db(paths.library_db);
  if (!library) return Err(duplicate_db_error(library.error()));
  auto thumbs = open_thumbs_db(paths.thumbs_db);
  if (!thumbs) return Err(duplicate_db_error(thumbs.error()));

  auto roots = stored_root_paths(*library);
  if (!roots) return Err(duplicate_database_error(roots.error()));
  std::vector<RemovalItem> items;
  // One bad id ends the call here, before any mark or deletion, so the ids ahead of it in the
  // batch stay untouched too.
  for (std::int64_t id : ids) {
    auto item = check_row(*library, id);
    if (!item) return Err(std::move(item.error()));
    item->root = folder_write_root(*roots, item->folder);
    items.push_back(std::move(*item));
  }

  PriorFlags prior;
  if (exclude) {
    if (auto marked = mark_excluded(items, prior); !marked) return marked;
  }
  const ScanControl control{&kNeverCancelled, nullptr, false};
  auto deleted = delete_media_row(*library, *thumbs, ids, true, control);
  if (!deleted) {
    DuplicateError error{deleted.error().text(), DuplicateErrorKind::Database};
    // Without an exclusion no marks were written, so there is nothing to put back.
    if (!exclude) return Err(std::move(error));
    std::vector<std::string> folders;
    // mark_excluded succeeded, so each folder in `prior` was written and each has to be restored.
    for (const auto& [folder, names] : prior) folders.push_back(folder);
    return Err(with_restore_failure(std::move(error), restore_excluded_flags(prior, items, folders)));
  }
  return {};
}

}  // namespace

// Marking and restoring both derive their table here from the same items, so they cover the same
// names. Items x.jpg, y.jpg and again x.jpg in /a give /a with x.jpg, y.jpg.
FolderNames group_names_by_folder(std::span<const RemovalItem> items) {
  FolderNames table;
  std::set<std::pair<std::string, std::string>> seen;
  for (const RemovalItem& item : items) {
    if (!seen.emplace(path_key(item.folder), path_key(item.filename)).second) continue;
    table[item.folder].push_back(item.filename);
  }
  return table;
}

Status<std::string> restore_excluded_flags(const PriorFlags& prior, std::span<const RemovalItem> items,
                                           std::span<const std::string> folders) {
  const FolderNames table = group_names_by_folder(items);
  const auto roots = roots_by_folder(items);
  std::vector<std::string> failures;
  for (const std::string& folder : folders) {
    auto before = prior.find(folder);
    auto names = table.find(folder);
    // Without a recorded earlier state or any names of this batch there is nothing to put back for
    // the folder.
    if (before == prior.end() || names == table.end()) continue;
    std::vector<std::string> marked;
    std::vector<std::string> unmarked;
    for (const std::string& name : names->second) {
      (before->second.contains(path_key(name)) ? marked : unmarked).push_back(name);
    }
    // The list's address doubles as the flag to write: true for `marked`, false for `unmarked`. If
    // x and y are in the batch and only x was marked before, x is written with true and y with
    // false. An empty list causes no write, and a folder whose two writes both fail is reported
    // twice.
    for (auto* list : {&marked, &unmarked}) {
      if (list->empty()) continue;
      if (auto w = write_library_excluded(folder, *list, list == &marked, roots.at(folder)); !w) {
        failures.push_back(folder + ": " + w.error().text);
      }
    }
  }
  if (failures.empty()) return {};
  std::string text;
  for (const std::string& f : failures) text += (text.empty() ? "" : "; ") + f;
  return Err(std::move(text));
}

Status<DuplicateError> remove_duplicate_items(const LibraryPaths& paths, std::span<const std::int64_t> ids,
                                              bool exclude) {
  // An empty batch succeeds without taking a lock or opening a database.
  if (ids.empty()) return {};
  std::set<std::int64_t> distinct;
  for (std::int64_t id : ids) {
    // insert reports false for an id already present, so 5, 5 is refused at the second 5 and 0 at
    // once.
    if (id < 1 || !distinct.insert(id).second) {
      return Err(DuplicateError{kBadRemovalIdsText, DuplicateErrorKind::InvalidSelection});
    }
  }
  // Lock order of the process: edit operation, scan, (inside) sidecar, library writer.
  auto edit = edit_operation_lock().lock();
  if (!edit) return Err(DuplicateError{kEditLockUnavailableText, DuplicateErrorKind::Database});
  auto scan = scan_lock().lock();
  if (!scan) return Err(DuplicateError{kScanLockUnavailableText, DuplicateErrorKind::Database});
  // A scan of the same library by another process holds this file lock for its whole run.
  const ScanControl control{&kNeverCancelled, nullptr, false};
  // The value is kept only for its lifetime: like the two guards above it lives until this
  // function returns, which covers the whole of remove_locked.
  auto other_process = lock_library_scan(paths, control, system_clock(), kLibraryLockRetry);
  if (!other_process) return Err(DuplicateError{other_process.error().text(), DuplicateErrorKind::Database});
  return remove_locked(paths, ids, exclude);
}

}  // namespace torvel
