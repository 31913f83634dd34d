// The directory walk of a root, the enumeration's "walk" mode.
#pragma once

#include <filesystem>
#include <vector>

#include "indexer/scan_pipeline/enumeration_output.h"
#include "indexer/scan_pipeline/scan_filters.h"
#include "library/catalog/root_setting.h"

namespace torvel {

// Walks the root's directory tree depth-first, a directory before its contents, entries in the
// order the file system lists them; never follows links; skips (with their subtrees) folders below
// the root that is_skipped_folder_name refuses and the other roots of `roots` nested in this one
// (any policy). Keeps regular files that extension_accepted and media_kind_for_path accept, with
// size and times from lstat (no file is opened). Sends the entries as batches through
// send_scan_candidate_batch. A folder below the root that cannot be listed for lack of permission,
// whose name is not valid UTF-8 or that has no room for names is left out and named in
// unlisted_folders; a media file whose name is not valid UTF-8 is left out and named in
// left_out_files (each with one diagnostic line on standard error); an entry that vanished
// meanwhile is skipped. Errors: ScanError::cancelled() from the gate, consumer_stopped() when a
// send fails, and "IO error for operation on PATH: MESSAGE" for any other failure of the walk (the
// root that cannot be listed or has no room for names included). Runs on the enumerator thread.
Result<EnumerationResult, ScanError> walk_root(const std::filesystem::path& root,
                                               const std::vector<RootSetting>& roots,
                                               const AcceptedExtensions& accepted_extensions, bool stage_timing,
                                               const ScanControl& control, ScanSender& sender);

}  // namespace torvel
