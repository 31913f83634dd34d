// Free names for exported files: "{stem}.{ext}" in the destination folder, else "{stem}-1.{ext}"
// up to "{stem}-9999.{ext}". Each name is taken by creating the file exclusively, so two exports
// running at once never choose the same name.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "library/core/result.h"
#include "platform/process/child_process.h"

namespace torvel {

// The source's file name without its last extension; a name whose only "." is its first character
// is kept whole. Pure.
std::string output_stem(const std::filesystem::path& source);

struct ReservedOutput {
  std::filesystem::path path;
  UniqueFd file;  // open for writing, empty
};

// Creates the first free name (O_CREAT | O_EXCL, never following a link). A name that exists is
// skipped; any other creation error is returned as the system's text; after 9999 "no free name".
Result<ReservedOutput> free_output_path(const std::filesystem::path& folder, const std::filesystem::path& source,
                                        const std::string& extension);

}  // namespace torvel
