// The steps both enumeration modes share: closing the listing, sending batches through the gate,
// the diagnostic lines of what is left out, and a file's times from its stat record.
#include "indexer/scan_pipeline/enumeration_output.h"

#include <cstdio>

#include "indexer/files/file_time.h"
#include "indexer/scan_pipeline/stage_clock.h"
#include "indexer/scan_store/folder_rows.h"

namespace torvel {

// Carries batches from an enumeration mode to the channel and packs its outcome once the listing
// is over. A mode adds entries to its own batch and offers it to send_scan_batch_when_full, which
// passes full ones to send_scan_candidate_batch for the gate and the send. Entries below the
// threshold stay with the caller, who must send the last partial batch itself.
EnumerationResult close_enumeration(std::vector<EnumeratedFolder> folders, EnumerationLeftOut left_out,
                                    bool timing, SteadyClock::time_point start,
                                    SteadyClock::time_point sort_start) {
  EnumerationResult result;
  result.folders = std::move(folders);
  result.unlisted_folders = std::move(left_out.unlisted_folders);
  result.left_out_files = std::move(left_out.files);
  // Both spans end here, so the enumeration's time includes the sort's; without timing all three
  // keep their 0.
  if (timing) {
    result.directory_sort_wall_ns = elapsed_ns(sort_start);
    result.enumerate_wall_ns = elapsed_ns(start);
    result.file_metadata_task_ns = left_out.file_metadata_task_ns;
  }
  return result;
}

void report_left_out_folder(const std::filesystem::path& folder, LeftOutFolder why) {
  // The last text serves Unreadable and would also catch a newly added enumerator.
  const char* what = why == LeftOutFolder::NameNotUtf8      ? "folder name is not valid UTF-8"
                     : why == LeftOutFolder::NoRoomForNames ? "folder path is too long"
                                                            : "folder cannot be listed";
  std::fprintf(stderr, "[scan] %s; its catalogue rows are kept: %s\n", what, path_diagnostic_text(folder).c_str());
}

void report_left_out_file(const std::filesystem::path& file) {
  std::fprintf(stderr, "[scan] file name is not valid UTF-8; the file is left out: %s\n",
               path_diagnostic_text(file).c_str());
}

void set_entry_times(FileEntry& entry, const struct stat& st) {
  set_entry_times(entry, ticks_from_timespec(st.st_mtim));
}

void set_entry_times(FileEntry& entry, std::uint64_t ticks) {
  const FileTimes times = file_times_from_ticks(ticks);
  entry.mtime = times.mtime;
  entry.mtime_ns = times.mtime_ns;
  entry.local_mtime_ms = times.local_mtime_ms;
}

Status<ScanError> send_scan_candidate_batch(const ScanControl& control, ScanSender& sender,
                                            EnumerationBatch batch) {
  if (auto passed = wait_scan_gate(control); !passed) return Err(std::move(passed.error()));
  // A send blocked on a full channel does not look at the gate again; scan_folder_consumer
  // therefore drops its receiver before joining the thread.
  if (!sender.send(EnumerationMessage(std::in_place_type<EnumerationBatch>, std::move(batch)))) {
    return Err(ScanError::consumer_stopped());
  }
  return {};
}

Status<ScanError> send_scan_batch_when_full(const ScanControl& control, ScanSender& sender,
                                            EnumerationBatch& batch, std::size_t& threshold) {
  if (batch.size() < threshold) return {};
  // Batch and threshold are reset before the send, so a failed send still leaves the batch empty.
  // Checked after each entry, sends fall at entries 16, 144 and 272.
  EnumerationBatch full = std::move(batch);
  batch = {};
  threshold = kLaterBatchEntries;
  batch.reserve(threshold);
  return send_scan_candidate_batch(control, sender, std::move(full));
}

}  // namespace torvel
