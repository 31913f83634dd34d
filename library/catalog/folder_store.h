// The folder rows of library.db as the scan keeps them: the lookup, creation and marking of a
// folder row, the folders under a root, the folders' sort keys, and the reads of one folder's
// media rows (its file names, its ids, its stored rows by name) with the clearing of the links to
// one of its files. The scan's stages (indexer/scan_store, indexer/scan_pipeline) call these on
// their own connection.
//
// None takes a lock or opens a transaction: each says whether it must run inside the caller's
// catalogue write (with_library_write). Errors are the engine's DbError, a value of the wrong type
// included (column getters fail instead of converting).
//
// A folder's path is stored and looked up as path_text gives it (library/core/path_text.h) and
// compared byte for byte. "Under a root" is the root's text itself or a text beginning with it
// followed by "/": read through the path index as the range "R/" up to, not including, "R0" ('0'
// follows '/'), where a prefix test would read every folder of the library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// A folder row found by its path.
struct FolderLookup {
  std::int64_t id = 0;
  bool managed = false;  // managed = 1; NULL or any other value reads as false
};

// The folder row whose path is `path_text`; nullopt when there is none. From the statement cache;
// needs no transaction.
Result<std::optional<FolderLookup>, DbError> find_folder_by_path(Connection& conn, std::string_view path_text);

// Marks the folder `folder_id` managed again. Prepared afresh. Inside the caller's catalogue write.
Status<DbError> mark_folder_managed(Connection& conn, std::int64_t folder_id);

// Inserts a managed folder row (sort_key '', managed 1) of `path_text` with the display name
// `name`, and gives its id. Prepared afresh. Inside the caller's catalogue write. A folder of the
// same path text fails on the UNIQUE constraint.
Result<std::int64_t, DbError> insert_managed_folder(Connection& conn, std::string_view path_text,
                                                    std::string_view name);

// Steps `query` to its end and collects (INTEGER, TEXT) rows in row order. The first error (a
// value that is not an integer, or not text, NULL included) is the whole result.
Result<std::vector<std::pair<std::int64_t, std::string>>, DbError> collect_folder_rows(Statement& query);

// The (id, path) rows of the folders under `root` (trailing "/" of the root removed first; the
// root "/" finds every folder), in the order the database returns them. Exact byte comparison:
// "/photos2" is not under "/photos". From the statement cache; needs no transaction.
Result<std::vector<std::pair<std::int64_t, std::string>>, DbError> folders_under_path(
    Connection& conn, const std::filesystem::path& root);

// Gives every folder its sort key (the twenty-digit zero-padded 9000000000000000 minus its oldest
// media.taken_at, 0 when it has none), writing only the keys that change,
// and deletes every folder without media: one script (execute_batch). Inside the caller's
// catalogue write.
Status<DbError> refresh_folder_sort_keys(Connection& conn);

// refresh_folder_sort_keys for the folders under `root` only: two statements from the cache, the
// keys first, then the deletion of those without media. Folders elsewhere are left as they are.
// Inside the caller's catalogue write.
Status<DbError> refresh_folder_sort_keys_under(Connection& conn, const std::filesystem::path& root);

// Gives the one folder `folder_id` its sort key, written whether or not it changed, as the first
// pass does after each chunk. From the statement cache; inside the caller's catalogue write.
Status<DbError> set_folder_sort_key(Connection& conn, std::int64_t folder_id);

// The file names of the media rows of `folder_id`, in the order the database returns them. From
// the statement cache; needs no transaction.
Result<std::vector<std::string>, DbError> folder_filenames(Connection& conn, std::int64_t folder_id);

// The ids of the media rows of `folder_id`, in the order the database returns them. Prepared
// afresh (it runs once per vanished folder); needs no transaction.
Result<std::vector<std::int64_t>, DbError> folder_media_ids(Connection& conn, std::int64_t folder_id);

// A folder's stored media row, as the reconciliation compares it with the file on disk.
struct StoredMediaRow {
  std::int64_t id = 0;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::optional<std::int64_t> mtime_ns;
  std::optional<std::int64_t> duplicate_of;
};

// A folder's stored rows keyed by file name (exact text, case-sensitive).
using FolderRowMap = std::map<std::string, StoredMediaRow>;

// The path text of the folder row `folder_id`; nullopt when there is none. Through the cache.
Result<std::optional<std::string>, DbError> folder_path_of(Connection& conn, std::int64_t folder_id);

// The stored media rows of `folder_id` by file name; a repeated name keeps the last row. From the
// statement cache; needs no transaction.
Result<FolderRowMap, DbError> folder_media_by_name(Connection& conn, std::int64_t folder_id);

// Clears duplicate_of and mtime_ns of every media row linked as a duplicate to the file `filename`
// of `folder_id` (none when the folder holds no such row), so that each is read again. From the
// statement cache, one run per file; inside the caller's catalogue write.
Status<DbError> clear_duplicate_links_to_file(Connection& conn, std::int64_t folder_id, std::string_view filename);

}  // namespace torvel
