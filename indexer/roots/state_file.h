// The small JSON state files the program keeps beside library.db (roots.json, once-scans.json):
// read whole, and replaced through the sibling temporary file NAME.tmp so that a reader sees the
// old or the new complete file, never a part.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "indexer/files/io_error.h"
#include "library/core/result.h"

namespace torvel {

// The whole file; nullopt when it does not exist. Any other failure (a directory, no permission)
// is the error. Never follows a link planted under the name and never blocks on a FIFO.
Result<std::optional<std::string>, IoError> read_state_file(const std::filesystem::path& path);

// Writes `bytes` to `path` + ".tmp" (a stale one removed first; created exclusively, never through
// a link), flushes it to the disk and renames it over `path`. On failure `path` keeps its previous
// content and the error is the system's text.
Status<std::string> replace_state_file(const std::filesystem::path& path, std::string_view bytes);

// Removes `path`; a file that is already gone counts as removed.
Status<std::string> remove_state_file(const std::filesystem::path& path);

}  // namespace torvel
