// The records the stages of one root scan hand to each other: the files the enumeration found, the
// groups of files that must be read, the jobs and results of the metadata stage, the progress report
// of each written batch and the statistics of the whole scan. None of them is stored; they live for
// one scan or one batch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "indexer/files/file_stamp.h"
#include "indexer/files/media_kind.h"
#include "indexer/metadata/file_metadata.h"
#include "indexer/metadata/quick_thumbnail.h"
#include "library/core/boxed_optional.h"
#include "library/core/result.h"

namespace torvel {

// One file found on disk. The enumeration fills the first seven fields and leaves the hints false
// and the duplicate fields empty; the reconciliation sets the hints; the duplicate stage fills the
// duplicate fields (and may clear content_unchanged again).
struct FileEntry {
  std::string name;  // the file name as text (invalid UTF-8 replaced)
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;               // whole seconds since 1970; 0 before 1970
  std::optional<std::int64_t> mtime_ns;  // absent before 1970
  std::int64_t local_mtime_ms = 0;       // on the local clock, the unit of media.taken_at
  std::uint64_t folder_ordinal = 0;      // position among the folder's files, in enumeration order
  // The one-byte members together, so that they share one word: the scan holds an entry per file.
  MediaKind kind = MediaKind::Photo;  // Photo or Video
  bool content_unchanged = false;     // hint: the stored row has the same size and time
  bool recheck_duplicate = false;     // hint: unchanged, but its duplicate link must be verified
  // The catalogued file whose content this file repeats, and the two stamps as the duplicate stage
  // read them: this file's, then that of the file at duplicate_source.
  // Kept out of line: they are empty in nearly every entry, and the scan holds an entry per file.
  BoxedOptional<std::filesystem::path> duplicate_source;
  BoxedOptional<FileStamp> duplicate_stamp;
  BoxedOptional<FileStamp> duplicate_source_stamp;
};

// One folder of the enumeration's listing; files in the order produced.
struct EnumeratedFolder {
  std::filesystem::path path;
  std::vector<FileEntry> files;
};

// A file of a PendingFolder: the entry with its hints, and whether no stored row of that name existed.
struct PendingItem {
  FileEntry file;
  bool is_new = false;
};

// The files of one folder that must be read and written.
struct PendingFolder {
  std::filesystem::path folder_path;
  std::int64_t folder_id = 0;
  std::vector<PendingItem> items;
};

// One file handed to the metadata stage; owned by the batch and moved into the stage.
struct MetadataJob {
  FileEntry file;
  std::filesystem::path folder_path;  // the file's path is folder_path / file.name
  std::int64_t folder_id = 0;
  bool is_new = false;
};

// What a prefetch I/O worker hands to the parse tasks: the job, the head (at most 131072 bytes) or
// the display text of its read error, and the time the read took, the permit wait included.
struct PrefetchedHead {
  MetadataJob job;
  std::variant<std::vector<std::uint8_t>, std::string> head;
  std::uint64_t read_ns = 0;
};

// The outcome of reading one job. The general path stores an empty FileMetadata when the read failed;
// the prefetch pipeline stores the failure with its text.
struct MetadataResult {
  FileEntry file;
  Result<FileMetadata> metadata = FileMetadata{};
  std::uint64_t open_read_task_ns = 0;
  std::uint64_t photo_metadata_parse_task_ns = 0;
  std::uint64_t video_metadata_read_parse_task_ns = 0;
  std::uint64_t metadata_bytes_read = 0;
  std::string folder_text;  // the folder's own name; the whole path's text for a root
  std::optional<ThumbnailImage> quick_thumb;
  std::int64_t folder_id = 0;
  std::uint64_t embedded_thumb_task_ns = 0;
  bool is_new = false;
  bool content_unchanged = false;
};

// One file whose row a batch wrote.
struct AddedFile {
  std::string folder_name;
  std::string filename;
  std::int64_t media_id = 0;
  bool operator==(const AddedFile&) const = default;
};

// The progress report of one written batch, lent to the callback for the call.
struct ScanBatchProgress {
  std::vector<AddedFile> added;             // in batch order; may be empty
  std::vector<std::int64_t> new_media_ids;  // for early thumbnails; may be empty
  std::uint64_t done = 0;                   // files processed so far, over both passes
  std::uint64_t total = 0;                  // files expected; 0 during the first pass
};

// Receives every progress report, on the thread that runs the scan. It cannot fail the scan.
using ScanBatchCallback = std::function<void(const ScanBatchProgress&)>;

// Stage timings and prefetch limits of one scan, in nanoseconds and bytes. All 0 unless stage
// timing is on; the two limits are set only with the I/O worker override.
struct StageTimes {
  std::uint64_t enumerate_wall_ns = 0;
  std::uint64_t file_metadata_task_ns = 0;
  std::uint64_t directory_sort_wall_ns = 0;
  std::uint64_t reconcile_wall_ns = 0;
  std::uint64_t open_read_task_ns = 0;
  std::uint64_t photo_metadata_parse_task_ns = 0;
  std::uint64_t video_metadata_read_parse_task_ns = 0;
  std::uint64_t embedded_thumb_task_ns = 0;
  std::uint64_t read_compute_wall_ns = 0;
  std::uint64_t db_batch_write_wall_ns = 0;
  std::uint64_t sidecar_wall_ns = 0;
  std::uint64_t sort_cleanup_wall_ns = 0;
  std::uint64_t metadata_bytes_read = 0;
  std::uint64_t prefetch_limit_files = 0;
  std::uint64_t prefetch_limit_bytes = 0;
  bool operator==(const StageTimes&) const = default;
};

// The result of one scan.
struct Stats {
  std::uint64_t folders = 0;       // folder records the reconciliation received
  std::uint64_t files = 0;         // files in those records
  std::uint64_t updated = 0;       // written by the first pass plus queued for (re)processing
  std::uint64_t removed = 0;       // media rows passed for deletion
  std::uint64_t quick_thumbs = 0;  // quick thumbnails stored, both passes
  std::uint64_t sidecars = 0;      // folders queued for the sidecar import
  unsigned __int128 walk_ms = 0;   // start of the scan to the end of enumeration and filtering
  unsigned __int128 total_ms = 0;  // start of the scan to the end of the final transaction
  std::string enumeration_source;  // "walk", "ntfs_candidates", "walk_fallback"; empty until known
  std::optional<std::string> fallback_reason;
  StageTimes stages;
  bool operator==(const Stats&) const = default;
};

// The one list of the statistics' fields, in declaration order, for every form that prints them
// (the debug forms below, the scan tool's JSON): visit(name, value) once per field. StageTimes
// fields are all std::uint64_t; a Stats value is a std::uint64_t, an unsigned __int128, a
// std::string, a std::optional<std::string> or (last, "stages") the StageTimes.
template <class Visit>
void for_each_field(const StageTimes& t, Visit&& visit) {
  visit("enumerate_wall_ns", t.enumerate_wall_ns);
  visit("file_metadata_task_ns", t.file_metadata_task_ns);
  visit("directory_sort_wall_ns", t.directory_sort_wall_ns);
  visit("reconcile_wall_ns", t.reconcile_wall_ns);
  visit("open_read_task_ns", t.open_read_task_ns);
  visit("photo_metadata_parse_task_ns", t.photo_metadata_parse_task_ns);
  visit("video_metadata_read_parse_task_ns", t.video_metadata_read_parse_task_ns);
  visit("embedded_thumb_task_ns", t.embedded_thumb_task_ns);
  visit("read_compute_wall_ns", t.read_compute_wall_ns);
  visit("db_batch_write_wall_ns", t.db_batch_write_wall_ns);
  visit("sidecar_wall_ns", t.sidecar_wall_ns);
  visit("sort_cleanup_wall_ns", t.sort_cleanup_wall_ns);
  visit("metadata_bytes_read", t.metadata_bytes_read);
  visit("prefetch_limit_files", t.prefetch_limit_files);
  visit("prefetch_limit_bytes", t.prefetch_limit_bytes);
}
template <class Visit>
void for_each_field(const Stats& s, Visit&& visit) {
  visit("folders", s.folders);
  visit("files", s.files);
  visit("updated", s.updated);
  visit("removed", s.removed);
  visit("quick_thumbs", s.quick_thumbs);
  visit("sidecars", s.sidecars);
  visit("walk_ms", s.walk_ms);
  visit("total_ms", s.total_ms);
  visit("enumeration_source", s.enumeration_source);
  visit("fallback_reason", s.fallback_reason);
  visit("stages", s.stages);
}

// The decimal digits of a 128-bit count (walk_ms, total_ms).
std::string decimal_text(unsigned __int128 value);

// The debug forms: the name, then every field in declaration order, e.g.
// StageTimes { enumerate_wall_ns: 0, ... } and Stats { folders: 1, ..., fallback_reason: None, ... }.
std::string debug_string(const StageTimes& times);
std::string debug_string(const Stats& stats);

}  // namespace torvel
