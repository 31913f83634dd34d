// The library operations of the four annotation commands (set_star, set_rating, edit_tag, rotate):
// each takes media ids and one value, writes the sidecar of every folder concerned, then changes the
// catalogue in one transaction, and returns the folders whose sidecar could not be written (their
// items are changed in the catalogue only). Each folder's sidecar is written from the root it lies
// under (folder_write_root), so a folder reached through a link below its root is one of those.
//
// Locks, in this order and released in reverse: edit_operation_lock for the whole call;
// sidecar_lock inside each folder's sidecar write, one folder at a time; library_writer_lock for the
// catalogue transaction alone, taken after the last sidecar write. Runs on the caller's thread (the
// main thread for the commands); opens its own connection.
//
// Errors are texts: "rating must be between 0 and 5", "empty tag" (both before anything is locked
// or opened), "edit operation lock poisoned", "library database writer lock is poisoned", and the
// database layer's texts. Sidecar changes are never undone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/core/result.h"
#include "library/db/library_paths.h"

namespace torvel {

inline constexpr const char* kEmptyTagText = "empty tag";

// The folder paths whose sidecar could not be written, in ascending folder id (ties by path bytes),
// exactly as the folder rows store them.
using FailedSidecarFolders = std::vector<std::string>;

Result<FailedSidecarFolders> set_star_in_library(const LibraryPaths& paths, std::span<const std::int64_t> ids,
                                                 bool star);
Result<FailedSidecarFolders> set_rating_in_library(const LibraryPaths& paths, std::span<const std::int64_t> ids,
                                                   std::uint8_t rating);
// The tag is trimmed of Unicode white space at both ends and used as trimmed.
Result<FailedSidecarFolders> edit_tag_in_library(const LibraryPaths& paths, std::span<const std::int64_t> ids,
                                                 std::string_view tag, bool add);
// Each item's new angle is (current + delta) wrapped to 32 bits, brought into 0..359 and rounded
// down to a multiple of 90; the current angles are read once, before any change, so an id given
// twice turns once.
Result<FailedSidecarFolders> rotate_in_library(const LibraryPaths& paths, std::span<const std::int64_t> ids,
                                               std::int32_t delta);

// The new angle of one item (0, 90, 180 or 270).
std::uint16_t rotated_angle(std::int32_t current, std::int32_t delta);

}  // namespace torvel
