// The per-file steps of one folder's reconciliation and the general metadata job.
#include "indexer/scan_store/file_reconcile.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "indexer/metadata/capture_metadata.h"
#include "indexer/metadata/jpeg_metadata.h"
#include "indexer/metadata/quick_thumbnail.h"
#include "library/core/path_text.h"

namespace torvel {
namespace {

bool same_number(std::uint64_t entry, std::int64_t stored) {
  return stored >= 0 && entry == static_cast<std::uint64_t>(stored);
}

std::uint64_t elapsed_ns(Clock::Instant from, Clock::Instant to) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace

std::vector<PendingItem> select_changed_entries(std::vector<FileEntry> entries, FolderRowMap& rows,
                                                const FirstPassKeys& first_pass_keys, std::int64_t folder_id,
                                                bool detect_duplicates) {
  std::vector<PendingItem> kept;
  for (FileEntry& entry : entries) {
    auto node = rows.extract(entry.name);
    if (node.empty()) {
      kept.push_back({std::move(entry), true});
      continue;
    }
    const StoredMediaRow& row = node.mapped();
    const bool written_now = first_pass_keys.contains({folder_id, entry.name});
    const bool same = same_number(entry.size, row.size) && same_number(entry.mtime, row.mtime);
    if (!row.mtime_ns) {
      // A row without a nanosecond time (written before it was kept, or whose duplicate link was
      // cleared) is read again unless this scan's first pass has just written it.
      if (written_now && same && !entry.mtime_ns) continue;
      entry.content_unchanged = same;
      entry.recheck_duplicate = same && entry.recheck_duplicate;
      kept.push_back({std::move(entry), false});
      continue;
    }
    const bool ns_equal = entry.mtime_ns && *entry.mtime_ns == *row.mtime_ns;
    if (!same || !ns_equal) {
      entry.content_unchanged = false;
      entry.recheck_duplicate = false;
      kept.push_back({std::move(entry), false});
      continue;
    }
    if (written_now || !detect_duplicates || !row.duplicate_of) continue;
    entry.content_unchanged = true;
    entry.recheck_duplicate = true;
    kept.push_back({std::move(entry), false});
  }
  return kept;
}

std::vector<std::int64_t> collect_vanished_ids(FolderRowMap rows) {
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& [name, row] : rows) ids.push_back(row.id);
  return ids;
}

MetadataResult file_metadata_job(std::int64_t folder_id, const std::filesystem::path& folder_path,
                                 const MetadataJob& job, bool is_new, bool stage_timing, const Clock& clock) {
  MetadataResult result;
  result.file = job.file;
  result.folder_id = folder_id;
  result.is_new = is_new;
  result.content_unchanged = job.file.content_unchanged;
  result.folder_text = folder_display_name(folder_path);

  const std::filesystem::path path = folder_path / job.file.name;
  const bool is_video = job.file.kind == MediaKind::Video;
  FileMetadata metadata;
  std::optional<std::string> failure;
  if (stage_timing) {
    if (auto timed = read_file_metadata_timed(path, is_video)) {
      metadata = std::move(timed->metadata);
      result.open_read_task_ns = timed->open_read_task_ns;
      result.photo_metadata_parse_task_ns = timed->photo_metadata_parse_task_ns;
      result.video_metadata_read_parse_task_ns = timed->video_metadata_read_parse_task_ns;
      result.metadata_bytes_read = timed->metadata_bytes_read;
    } else {
      failure = std::move(timed.error());
    }
  } else if (auto read = read_file_metadata(path, is_video)) {
    metadata = std::move(*read);
  } else {
    failure = std::move(read.error());
  }
  // The row is still written, with empty fields; the line says why it has no size, so that an
  // unreadable file is never catalogued as 0 x 0 in silence. An empty file, or a photo cut short
  // inside its header, reads "successfully" as nothing (or with the reader's vaguer error), so
  // those are told in plain words instead.
  if (failure || (!is_video && (metadata.width == 0 || metadata.height == 0))) {
    if (auto reason = unreadable_file_reason(path, is_video)) failure = std::move(*reason);
  }
  if (failure) {
    std::fprintf(stderr, "[scan] metadata could not be read; the file is catalogued without it: %s: %s\n",
                 path.c_str(), failure->c_str());
  }

  const Clock::Instant thumb_start = stage_timing ? clock.now() : Clock::Instant{};
  if (!job.file.duplicate_source && metadata.embedded_thumbnail) {
    if (auto decoded = decode_jpeg_scaled(*metadata.embedded_thumbnail, 256)) {
      if (auto thumb = finish_thumbnail(*decoded, metadata.orientation)) {
        result.quick_thumb = std::move(*thumb);
      }
    }
  }
  if (stage_timing) result.embedded_thumb_task_ns = elapsed_ns(thumb_start, clock.now());

  result.metadata = std::move(metadata);
  return result;
}

}  // namespace torvel
