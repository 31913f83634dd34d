// The reconciliation of a root's folders with the catalogue, after the enumeration has ended: the
// removal of the rows of folders that vanished under the root, the comparison of every enumerated
// folder with its stored rows (which files must be read, which rows lost their file, which
// sidecars must be imported), the clearing of duplicate links before files are rewritten, and the
// cutting of the queued files into metadata batches. All of it runs on the scan's calling thread
// with the session's connections, root, root settings and accepted extensions; run_scan calls the
// steps in this order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "indexer/scan_model/scan_records.h"
#include "indexer/scan_store/duplicate_stage.h"
#include "indexer/scan_store/scan_control.h"
#include "indexer/scan_pipeline/metadata_stage.h"
#include "indexer/scan_pipeline/scan_filters.h"
#include "indexer/scan_pipeline/scan_session.h"
#include "indexer/sidecar/sidecar_import.h"
#include "library/catalog/root_setting.h"
#include "library/core/result.h"
#include "library/db/connection.h"

namespace torvel {

inline constexpr std::size_t kFirstMetadataBatch = 16;
inline constexpr std::size_t kPhotoMetadataBatch = 128;
inline constexpr std::size_t kVideoMetadataBatch = 16;

// Deletes the media rows of every stored folder under the root that the listing does not hold,
// except folders of another root nested in this one and folders within an unlisted folder (whose
// files could not be seen, so nothing about them is known). Folder rows stay; the closing sort-key
// refresh removes the empty ones. Adds the rows passed for deletion to `stats.removed`.
Status<ScanError> remove_vanished_folders(ScanSession& session, const std::vector<EnumeratedFolder>& folders,
                                          const std::vector<std::filesystem::path>& unlisted, Stats& stats);

struct ReconcileOutcome {
  std::vector<PendingFolder> pending;         // folders with files to read, listing order
  std::vector<SidecarImportFolder> sidecars;  // folders whose sidecar must be imported
};

// Compares every folder record with its stored rows, in listing order: reuses the folder id the
// first pass looked up in this scan or else creates or re-marks the folder row, queues new and
// changed files (hints set), deletes rows whose file is gone (rows of formats no longer accepted
// are neither compared nor deleted), and queues the folder's sidecar import when its time changed
// or the folder got a new row. Adds to `stats.files` and
// `stats.removed`. The folders' file lists are moved into the outcome (left empty). The session's
// first_pass_keys keep files the first pass wrote from being queued twice.
Result<ReconcileOutcome, ScanError> reconcile_folders(ScanSession& session, std::vector<EnumeratedFolder>& folders,
                                                      Stats& stats);

// In one catalogue write (with_library_write), one statement per pending item: every
// row that names the item's file as its original loses the link and its mtime_ns, so the next scan
// reads it again.
Status<ScanError> clear_duplicate_links(ScanSession& session, const std::vector<PendingFolder>& pending);

// The metadata batches of the pending items: photos first, then videos, never mixed; the first
// batch and every video batch hold at most 16 jobs, later photo batches at most 128.
std::vector<std::vector<MetadataJob>> cut_metadata_batches(std::vector<PendingFolder> pending);

// Hands every batch to read_metadata_stage in order, with the same `total`, checking cancellation
// before each.
Status<ScanError> run_metadata_batches(ScanSession& session, std::vector<PendingFolder> pending,
                                       std::uint64_t total, Stats& stats);

}  // namespace torvel
