// Folder rows of library.db and the canonical form of a root path. Every stage that stores,
// compares or scans a root passes it through normalize_root_path first; the scan calls
// get_or_create_folder once for every folder it reconciles. Also here: small row readers, thin forms
// of read_text_column, read_next_int64 and read_int64_column (library/db/connection.h), which new
// code calls directly. The folder
// statements themselves (rows under a root, sort keys, a folder's media rows) are the folder
// store's (library/catalog/folder_store.h), included here for the scan's stages.
//
// Path text: a path is stored and looked up as its bytes read as UTF-8, each ill-formed sequence
// replaced by U+FFFD (path_text and folder_display_name, from library/core/path_text.h). Lookups
// use the same conversion, so a folder is always found again under the text it was stored with.
// `folder.path` is compared byte for byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "indexer/files/io_error.h"
#include "indexer/scan_store/scan_control.h"
#include "library/catalog/folder_store.h"
#include "library/core/path_text.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

inline constexpr const char* kEmptyPathText = "cannot make an empty path absolute";

// The folders a scan never enters, by name alone: a name beginning with "$" or ".", or equal to
// "System Volume Information" with ASCII case ignored.
bool is_skipped_folder_name(std::string_view name);

// The path for a diagnostic line: its bytes as UTF-8, each byte of an ill-formed sequence written
// as \xHH, so that names which path_text would merge stay told apart. Pure.
std::string path_diagnostic_text(const std::filesystem::path& path);

// The canonical form of a root: absolute (a relative path resolved against the current directory),
// "." and ".." folded lexically (links are not resolved), every trailing "/" removed; "/" when
// nothing is left. Case and every other byte are kept. Fails on an empty path with
// kEmptyPathText (kind Other), or with the system's error when the current directory is unknown.
// Reads the process's current directory only.
Result<std::filesystem::path, IoError> normalize_root_path(const std::filesystem::path& path);

// The id of the folder row of `folder`, creating it (sort_key '', managed 1) when there is none, or
// marking the existing one managed again (no write when it is managed already). The lookup runs
// without a lock; the one UPDATE or INSERT is a catalogue write of its own (with_library_write).
// Errors: the database error's text, or "library database writer lock is poisoned". The caller
// must not hold library_writer_lock. A second folder of the same path text created meanwhile by
// another writer fails on the UNIQUE constraint.
Result<std::int64_t, ScanError> get_or_create_folder(Connection& conn, const std::filesystem::path& folder);

// Steps `query` to its end and collects the rows of one TEXT column in row order. The first error
// (a value that is not text, NULL included) is the whole result.
Result<std::vector<std::string>, DbError> collect_filename_rows(Statement& query);

// The next row's first column as a signed 64-bit id; nullopt at the end of the rows; an error for a
// value that is not an integer.
Result<std::optional<std::int64_t>, DbError> next_media_id_row(Statement& query);
// Every row's first column as ids, in row order (next_media_id_row), or the first error.
Result<std::vector<std::int64_t>, DbError> query_media_ids(Statement& query);

}  // namespace torvel
