// The root a catalogued folder is written under. Everything the program writes into a media folder
// (sidecars) starts at the folder's root, opened as the user named it, and follows no link below it
// (platform/fs/folder_below_root.h). The roots are the folders the user added: the roots manifest,
// mirrored in table `root`. A folder under no root of the manifest (catalogued by a scan of a folder
// that was never added) is written from "/", so that no link anywhere on its path is followed.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/core/result.h"
#include "library/db/connection.h"

namespace torvel {

// The root that no manifest root governs: every component of an absolute path lies below it.
inline constexpr std::string_view kFilesystemRoot = "/";

// The paths of table `root`, in id order. Takes no lock; any thread.
Result<std::vector<std::string>, DbError> stored_root_paths(Connection& library);

// The most specific of `roots` that contains `folder` (path_is_within; the longest key, the later
// of two equally long ones), as given; kFilesystemRoot when none does. Pure.
std::string folder_write_root(std::span<const std::string> roots, std::string_view folder);

// folder_write_root over the roots of table `root` read on `library`.
Result<std::string, DbError> folder_write_root(Connection& library, std::string_view folder);

}  // namespace torvel
