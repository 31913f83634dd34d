// The library side of both duplicate actions. For an exclusion the files are marked
// `library_excluded` in their folders' sidecars, so later scans leave them out, and then their rows
// are deleted; after a trash only the rows are deleted. One outcome for the whole batch: when a
// step fails after marks were written, every mark is put back as it was before the call.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "indexer/duplicates/duplicate_error.h"
#include "library/catalog/path_key.h"
#include "library/core/result.h"
#include "library/db/library_paths.h"

namespace torvel {

inline constexpr const char* kBadRemovalIdsText = "除外IDが不正です";
inline constexpr const char* kEditLockUnavailableText = "編集ロックを取得できません";
inline constexpr const char* kScanLockUnavailableText = "走査ロックを取得できません";
inline constexpr const char* kNotManagedText = "管理対象外の項目です";
inline constexpr const char* kRestoreAlsoFailedText = "; 除外旗の復元にも失敗: ";

// One checked row of a batch, built before anything changes.
struct RemovalItem {
  std::string folder;  // the row's folder, normalised
  std::string filename;
  std::int64_t id = 0;
  std::string root;  // the root its folder's sidecar is written from (folder_write_root)
};

// Folder → its file names in batch order; an item whose (folder key, name) was seen is skipped.
using FolderNames = std::map<std::string, std::vector<std::string>, PathComponentLess>;
// Folder → the names its sidecar marked library_excluded before the call.
using PriorFlags = std::map<std::string, std::set<std::string>, PathComponentLess>;

FolderNames group_names_by_folder(std::span<const RemovalItem> items);

// Puts the marks of `folders` back to `prior`: names marked before are marked, the others
// unmarked. Best effort: every folder is tried; the error lists each failed write as
// "<folder>: <error>", joined with "; ".
Status<std::string> restore_excluded_flags(const PriorFlags& prior, std::span<const RemovalItem> items,
                                           std::span<const std::string> folders);

// Removes the batch `ids` from the library (see the file comment). Order: the id list is checked
// (no repeats, none below 1: kBadRemovalIdsText, InvalidSelection) before any lock; then
// edit_operation_lock, scan_lock and the library's scan lock file are held to the end, so no
// annotation, exclusion or scan (of this process or another) runs between the marks and the
// deletion; every row is read and checked before any change (missing: StaleItem; folder not
// managed: kNotManagedText); marks (exclude only); delete_media_row with the folder refresh.
// Errors: the kinds above, Sidecar (a mark could not be read or written), Database (poisoned
// locks, the databases, the deletion). A failure after marking restores them; when that fails too
// the message is the failure's, kRestoreAlsoFailedText and the restoration's.
// Must be called without library_writer_lock, the sidecar lock or the scan lock.
Status<DuplicateError> remove_duplicate_items(const LibraryPaths& paths, std::span<const std::int64_t> ids,
                                              bool exclude);

}  // namespace torvel
