// The two per-file steps of the scan's reconciliation of one folder: which enumerated files must
// be read (new, changed, rows without a nanosecond time, and, with duplicate detection, unchanged
// files whose stored row carries a duplicate link), which stored rows lost their file, and the job
// the metadata stage runs for each kept file: its metadata and a quick thumbnail made from the
// JPEG thumbnail embedded in its EXIF data. A folder's stored rows (StoredMediaRow, FolderRowMap)
// are read by the folder store (folder_media_by_name, library/catalog/folder_store.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "indexer/scan_model/scan_records.h"
#include "indexer/scan_store/duplicate_stage.h"
#include "library/catalog/folder_store.h"
#include "library/core/clock.h"
#include "library/core/result.h"
#include "library/db/connection.h"

namespace torvel {

// Decides, for each entry in order, whether it must be read. Removes each entry's row from `rows`,
// so that the rows left afterwards are the vanished files. Kept entries come back in entry order
// with their hints: content_unchanged (the stored row has the same size and time) and
// recheck_duplicate (unchanged, but the row's duplicate link must be checked again; only with
// `detect_duplicates`). Unchanged means equal size and mtime and an mtime_ns present on both and
// equal; a row without mtime_ns is always kept unless the first pass wrote it in this scan and the
// entry has the same size and mtime and no mtime_ns of its own.
std::vector<PendingItem> select_changed_entries(std::vector<FileEntry> entries, FolderRowMap& rows,
                                                const FirstPassKeys& first_pass_keys, std::int64_t folder_id,
                                                bool detect_duplicates);

// The ids of the rows left in `rows`, in map order (by file name).
std::vector<std::int64_t> collect_vanished_ids(FolderRowMap rows);

// The metadata job of one file, on the metadata stage's workers (many at once; shares nothing).
// Reads the file's metadata (the timed form when `stage_timing`); a failed read is dropped and the
// fields stay empty (width and height 0, orientation 1), the file is still catalogued. A failed
// read is named on standard error with the read's error, or with unreadable_file_reason's words
// (an empty file, a file cut short) where they apply; a photo read without a size only where those
// words apply. Makes the
// quick thumbnail from the EXIF-embedded JPEG (decode_jpeg_scaled at 256, finish_thumbnail with
// the orientation) only when the file has no duplicate_source; a failure leaves it absent. With
// timing, embedded_thumb_task_ns covers the time from the end of the read to the end of the
// thumbnail step (measured on `clock`). Never fails.
MetadataResult file_metadata_job(std::int64_t folder_id, const std::filesystem::path& folder_path,
                                 const MetadataJob& job, bool is_new, bool stage_timing,
                                 const Clock& clock = system_clock());

}  // namespace torvel
