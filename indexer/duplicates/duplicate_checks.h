// The few checks every duplicate operation judges files by: the checked full path of an item (its
// folder normalised, joined with a name that must be one plain component), the canonical path of
// a file (links followed, as the kernel names the open file), whether two listings are one file,
// whether a shown item still is the row and file version the review saw, and whether an accepted
// automatic tag still belongs to the file. All read only and run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "indexer/duplicates/duplicate_error.h"
#include "indexer/duplicates/duplicate_records.h"
#include "indexer/files/file_stamp.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/duplicates/duplicate_store.h"

namespace torvel {

// The item of a listed row: its id, names, kind and annotation flag (path, size and stamp are
// the caller's to fill).
DuplicateItem duplicate_item_of_row(DuplicateRow row);

// The folder normalised (normalize_root_path) joined with `name` by safe_join_file_name. Errors:
// Io when the folder cannot be normalised; safe_join_file_name's.
Result<std::filesystem::path, DuplicateError> duplicate_item_path(const DuplicateItem& item);

// `folder` + "/" + `name` when `name` is one plain component: not empty, not absolute, not "." or
// "..", without "/" and without "\" (an ordinary byte here, refused all the same so that a name
// never reads as a path on any system the library travels to). Refused: kUnsafeFileNameText
// (UnsafePath). The joined path is normalised again; a failure there is Io.
Result<std::filesystem::path, DuplicateError> safe_join_file_name(const std::filesystem::path& folder,
                                                                  std::string_view name);

// The path the kernel gives the open file (links followed): the file is opened without blocking
// (a FIFO cannot hang this) and must be a regular file. The system's error otherwise.
Result<std::string, IoError> canonical_duplicate_path(const std::filesystem::path& path);

// True when both stamps carry an identity and the identities are equal: one file, whatever the
// names it was reached by (hard links, a folder reached through a link).
bool same_file_identity(const FileStamp& a, const FileStamp& b);

// True when the two are one file: equal canonical paths (byte for byte), or same_file_identity.
bool same_duplicate_file(std::string_view canonical_a, const FileStamp& a, std::string_view canonical_b,
                         const FileStamp& b);

// Fails when the current item is not the shown one at the same place (id, name, kind, size, the
// path key of the checked full path): kMovedOrResizedText with the current id; or when the file
// is another version (stamps differ): kFileVersionChangedText with the shown id. Path errors of
// either item are returned as they are.
Status<DuplicateError> check_duplicate_item_unchanged(const DuplicateItem& shown, const DuplicateItem& current);

// Whether the file has an accepted automatic tag from a complete tagging scan of exactly this
// version (size and modification time; has_accepted_auto_tag_of_version). False without a query
// when the stamp has no time or the time does not fit a signed 64-bit value. Errors: Database.
Result<bool, DuplicateError> has_accepted_auto_tag(Connection& library, std::int64_t media_id,
                                                   const FileStamp& stamp);

}  // namespace torvel
