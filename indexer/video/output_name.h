// Free names for exported files: "{stem}.{ext}" in the destination folder, else "{stem}-1.{ext}"
// up to "{stem}-9999.{ext}". Each name is taken by creating the file exclusively, so two exports
// running at once never choose the same name.
#pragma once

#include <filesystem>
#include <functional>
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

// How a candidate name is taken: true when it now names the caller's file, false when the name
// exists already (the next one is tried), an error to stop with. It must never replace a file.
using NameClaim = std::function<Result<bool>(const std::filesystem::path& candidate)>;

// Offers the candidate names in order to `claim` and returns the first it took; after 9999 taken
// names "no free name"; a claim's error is returned as it is.
Result<std::filesystem::path> claim_free_name(const std::filesystem::path& folder, const std::filesystem::path& source,
                                              const std::string& extension, const NameClaim& claim);

// Creates the first free name (O_CREAT | O_EXCL, never following a link). A name that exists is
// skipped; any other creation error is returned as the system's text; after 9999 "no free name".
Result<ReservedOutput> free_output_path(const std::filesystem::path& folder, const std::filesystem::path& source,
                                        const std::string& extension);

}  // namespace torvel
