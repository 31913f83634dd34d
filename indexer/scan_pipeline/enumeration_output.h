// What an enumeration of a root hands on, whichever mode produced it: the batches of media files,
// the listing of the root's folders, what was left out, and the one bounded channel they travel
// through to the scan's first pass, with the steps both modes share to fill and close them (the
// batch sends, the diagnostic lines, the file times from a stat record).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "indexer/scan_model/scan_records.h"
#include "indexer/scan_store/scan_control.h"
#include "library/core/channel.h"
#include "library/core/result.h"

namespace torvel {

inline constexpr std::size_t kFirstBatchEntries = 16;
inline constexpr std::size_t kLaterBatchEntries = 128;
inline constexpr std::size_t kScanChannelCapacity = 2;

// One element of a batch: the folder that holds the file (the file path's parent) and the file.
struct EnumeratedEntry {
  std::filesystem::path folder;
  FileEntry file;
};
using EnumerationBatch = std::vector<EnumeratedEntry>;

// The outcome of a successful enumeration.
struct EnumerationResult {
  // Every folder met (the walk: each walked folder, empty ones and the root included; candidates:
  // each folder that received a file, plus those entered without files), in ascending path order
  // compared component by component, byte for byte.
  std::vector<EnumeratedFolder> folders;
  std::uint64_t enumerate_wall_ns = 0;  // 0 unless stage timing is on
  std::uint64_t file_metadata_task_ns = 0;
  std::uint64_t directory_sort_wall_ns = 0;
  // Folders below the root that exist but are left out: refused to list (permissions), a name that
  // is not valid UTF-8, a path without room for the names of its entries (folder_has_room_for_names).
  // They and everything under them are missing from `folders`; their stored rows must be kept, not
  // taken for vanished. Each is named on standard error.
  std::vector<std::filesystem::path> unlisted_folders;
  // Media files left out because their names are not valid UTF-8: stored names are text, and the
  // lossy conversion would merge such a name with others. Each is named on standard error.
  std::vector<std::filesystem::path> left_out_files;
};

// What both enumerations record besides their folders, handed to the result as it is closed.
struct EnumerationLeftOut {
  std::vector<std::filesystem::path> unlisted_folders;
  std::vector<std::filesystem::path> files;
  std::uint64_t file_metadata_task_ns = 0;
};

// Closes an enumeration: its folders (already in listing order), what it left out, and the stage
// times when `timing` is on (the whole enumeration since `start`, the final ordering since
// `sort_start`).
EnumerationResult close_enumeration(std::vector<EnumeratedFolder> folders, EnumerationLeftOut left_out,
                                    bool timing, std::chrono::steady_clock::time_point start,
                                    std::chrono::steady_clock::time_point sort_start);

struct FallbackReasonMessage {
  std::string reason;
};

struct EnumerationDone {
  Result<EnumerationResult, ScanError> result;
  std::optional<std::string> fallback_reason;
  std::string enumeration_source;
};

using EnumerationMessage = std::variant<EnumerationBatch, FallbackReasonMessage, EnumerationDone>;
using ScanSender = Sender<EnumerationMessage>;
using ScanReceiver = Receiver<EnumerationMessage>;

// Passes the gate, then sends the batch (blocking while the channel is full). The batch is dropped
// unsent on cancellation; a send whose receiver is gone fails with consumer_stopped().
Status<ScanError> send_scan_candidate_batch(const ScanControl& control, ScanSender& sender,
                                            EnumerationBatch batch);

// Sends `batch` once it holds `threshold` entries (see send_scan_candidate_batch), leaving it empty
// and reserved for the next, and raises the threshold from the first batch's size to the later
// one: the first files reach the first pass quickly, the rest in fewer messages.
Status<ScanError> send_scan_batch_when_full(const ScanControl& control, ScanSender& sender,
                                            EnumerationBatch& batch, std::size_t& threshold);

// Why a folder that exists is left out of the enumeration.
enum class LeftOutFolder { Unreadable, NameNotUtf8, NoRoomForNames };

// The diagnostic lines of what the enumeration leaves out, in the "[scan] ..." form, naming the
// path with ill-formed bytes as \xHH (path_diagnostic_text).
void report_left_out_folder(const std::filesystem::path& folder, LeftOutFolder why);
void report_left_out_file(const std::filesystem::path& file);

// The three forms of a file's last-write time from its stat record, or from its tick count.
void set_entry_times(FileEntry& entry, const struct stat& st);
void set_entry_times(FileEntry& entry, std::uint64_t ticks);

}  // namespace torvel
