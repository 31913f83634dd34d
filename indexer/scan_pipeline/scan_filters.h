// The small tests a scan applies to names: whether a file's extension is among the enabled formats,
// whether a folder is one the scan never enters, and the removal of files that their folder's
// sidecar excludes from the library. The enumeration, the reconciliation and the scan share them,
// so that a file is never taken in by one stage and refused by another.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/scan_model/scan_records.h"
#include "indexer/scan_store/duplicate_stage.h"
#include "indexer/scan_store/folder_rows.h"
#include "indexer/sidecar/sidecar_store.h"
#include "library/core/result.h"

namespace torvel {

// Lower-case extensions without the dot; absent accepts every extension, an empty set none.
using AcceptedExtensions = std::optional<std::set<std::string>>;

// The accepted set of a list of enabled extensions: ASCII capitals turned into small letters, every
// other byte kept, equal texts merged.
std::set<std::string> accepted_extension_set(std::span<const std::string> extensions);

// True without a set. Otherwise the extension of the path's file name (the text after its last
// ".", ASCII-lower-cased) must be in the set; a path without a file name, "..", a name without a
// dot, a name whose only dot is its first character (".jpg") and an extension that is not valid
// UTF-8 are refused. "photo." has the empty extension, which is looked up like any other.
bool extension_accepted(const std::filesystem::path& path, const AcceptedExtensions& accepted);
bool extension_accepted_name(std::string_view file_name, const AcceptedExtensions& accepted);

// True when every path the program makes in the folder, "FOLDER/NAME" with a NAME of up to
// NAME_MAX bytes (a file, its sidecar, a temporary sibling), stays shorter than PATH_MAX. The scan
// leaves a folder without that room out, like one it cannot list: every later stage opens files by
// their whole path, which the system refuses ("File name too long") past PATH_MAX.
bool folder_has_room_for_names(const std::filesystem::path& folder);

// Drops from every folder of the listing the files whose names its sidecar excludes, in listing
// order; the remaining files keep their order. The first error of loading a folder's exclusions is
// returned and the later folders stay untouched. Runs on the scan's calling thread.
Status<SidecarError> filter_excluded_files(std::vector<EnumeratedFolder>& folders, ExclusionCache& cache);

}  // namespace torvel
