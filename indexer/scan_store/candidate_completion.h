// Completion of fast-index candidates from the catalogue. When a root is scanned from a candidate
// list ("ntfs_candidates"), the scan knows only the files the index reported. Before the folders
// are reconciled, the catalogue's side is added: every catalogued folder of this root that can
// still be reached gets a folder record, and every catalogued file of it that still exists on disk
// and is missing from the record is added, so the reconciliation sees it as present instead of
// deleting its row. Reads only; takes no lock.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "indexer/files/io_error.h"
#include "indexer/scan_model/scan_records.h"
#include "indexer/scan_store/scan_control.h"
#include "library/catalog/root_setting.h"
#include "library/core/result.h"
#include "library/db/connection.h"

namespace torvel {

// The file system's record of the entry itself (never of a link's target).
using EntryMetadataFn = std::function<Result<struct stat, IoError>(const std::filesystem::path&)>;

// lstat(2).
Result<struct stat, IoError> lstat_entry(const std::filesystem::path& path);

// Completes `folders` in place, then sorts it by path component by component (stable). Skipped:
// folders outside the root; folders whose way from the root meets a missing directory or a link;
// folders that are missing, not directories, or links; folders with a component below the root
// that begins with "$" or "." or is "System Volume Information" (ASCII case ignored); folders inside
// another root of `roots` nested in this one (any policy). Added files: catalogued names missing
// from the record whose kind is media (the accepted extensions are not consulted), that exist and
// are neither directories nor links, with fields as the walk fills them (kind from the name, times
// from the entry, hints and duplicate fields empty), folder_ordinal = the record's length before.
// A metadata query that finds nothing skips; any other failure ends the step with its text, as
// does a database error. With `stage_timing`, the time of every metadata query is added to
// `file_metadata_task_ns`.
Status<ScanError> complete_candidate_folders(Connection& library, const std::filesystem::path& root,
                                             std::span<const RootSetting> roots,
                                             std::vector<EnumeratedFolder>& folders, bool stage_timing,
                                             std::uint64_t& file_metadata_task_ns);

// The same with the metadata query of `entry_metadata` (tests inject failures).
Status<ScanError> complete_candidate_folders(Connection& library, const std::filesystem::path& root,
                                             std::span<const RootSetting> roots,
                                             std::vector<EnumeratedFolder>& folders, bool stage_timing,
                                             std::uint64_t& file_metadata_task_ns,
                                             const EntryMetadataFn& entry_metadata);

}  // namespace torvel
