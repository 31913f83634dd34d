// The sidecar writers of the user's annotations and edits: stars, ratings, rotations and tags (the
// annotation commands), and the `edit` of photos (the editing subsystem). Each is one run of
// update_sidecar in Prune mode on one folder: a named file without an entry gets one, a named entry
// that is not an object is left alone, entries left empty are dropped, and a sidecar left with
// nothing is deleted. Every writer returns what update_sidecar returns: the sidecar's new time in
// milliseconds, none when it was deleted (or its time cannot be read), or the update's error. The
// annotation writers also hand back, through `found_time`, the sidecar's time as the update found
// it (update_sidecar), so that the caller can tell whether the catalogue agreed with it before. Every
// writer takes the `root` the folder was catalogued under (folder_write_root), from which
// update_sidecar opens it without following a link below the root.
//
// Callers hold edit_operation_lock and never library_writer_lock (the sidecar is written first, the
// catalogue second).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "indexer/sidecar/sidecar_store.h"
#include "library/catalog/folder_root.h"

namespace torvel {

using SidecarTime = std::optional<std::int64_t>;

inline constexpr const char* kRatingRangeText = "rating must be between 0 and 5";

// Starred: `rating` becomes the entry's rating limited to 1..5 when it is a non-negative integer,
// else 1. Unstarred: `rating` is removed. The legacy `star` is removed in both cases.
Result<SidecarTime, SidecarError> write_sidecar_star(std::string_view folder, std::span<const std::string> names,
                                                     bool starred, SidecarTime* found_time = nullptr,
                                                     std::string_view root = kFilesystemRoot);

// Sets each file's `rating` (0 removes it) and removes `star`. Any rating above 5 fails the whole
// call with kRatingRangeText before the sidecar is touched.
Result<SidecarTime, SidecarError> write_sidecar_rating(
    std::string_view folder, std::span<const std::pair<std::string, std::uint8_t>> ratings,
    SidecarTime* found_time = nullptr, std::string_view root = kFilesystemRoot);

// Sets each file's `rotate` to its degrees modulo 360, removing it for 0.
Result<SidecarTime, SidecarError> write_sidecar_rotate(
    std::string_view folder, std::span<const std::pair<std::string, std::uint16_t>> rotations,
    SidecarTime* found_time = nullptr, std::string_view root = kFilesystemRoot);

// Rebuilds each file's `tags`: its string elements without every element equal to `tag` (exact
// comparison), then `tag` appended when `add`; an empty list removes `tags`.
Result<SidecarTime, SidecarError> write_sidecar_tags(std::string_view folder, std::span<const std::string> names,
                                                     std::string_view tag, bool add,
                                                     SidecarTime* found_time = nullptr,
                                                     std::string_view root = kFilesystemRoot);

// Sets the file's `edit` to a copy of `edit` (any JSON value, stored unchecked), or removes it
// when `edit` is none. Used when an edit is saved, and to put the earlier one back.
Result<SidecarTime, SidecarError> write_sidecar_edits(std::string_view folder, std::string_view name,
                                                      const std::optional<nlohmann::json>& edit,
                                                      std::string_view root = kFilesystemRoot);

// Removes `edit` from every named file (a reset of photo edits).
Result<SidecarTime, SidecarError> write_sidecar_edit(std::string_view folder, std::span<const std::string> names,
                                                     std::string_view root = kFilesystemRoot);

// Sets `edit` of each named file to its pair's value; for a name given twice the last pair wins.
Result<SidecarTime, SidecarError> write_sidecar_edit_entries(
    std::string_view folder, std::span<const std::pair<std::string, nlohmann::json>> edits,
    std::string_view root = kFilesystemRoot);

// Marks (`excluded` true) or unmarks the files as excluded from the library (`library_excluded`).
Result<SidecarTime, SidecarError> write_library_excluded(std::string_view folder,
                                                         std::span<const std::string> names, bool excluded,
                                                         std::string_view root = kFilesystemRoot);

}  // namespace torvel
