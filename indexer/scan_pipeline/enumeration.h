// The enumeration of a root: the thread that lists the root's media files for one scan and hands
// them to the scan's first pass in batches while it works, then delivers the complete listing of
// the root's folders for the reconciliation. Three modes, named by the scan's enumeration_source:
//   "walk"            a recursive walk of the root's directories (walk_root);
//   "ntfs_candidates" the candidate file paths a fast index gave, each checked and turned into an
//                     entry without listing any directory;
//   "walk_fallback"   the candidate mode failed (for any reason but cancellation or a vanished
//                     receiver): the reason is reported, then the root is walked.
//
// Everything leaves through one bounded channel of two messages: any number of batches (the first
// after 16 entries, each later one after 128 more), at most one FallbackReason, and Done last. A
// send blocks while two messages wait, which bounds what is held in flight on large roots.
//
// Links are never followed: every metadata query describes the entry itself. Only regular files
// are media; fifos, sockets and devices are passed over like links, since opening one to read its
// metadata could block the scan for good.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "indexer/files/io_error.h"
#include "indexer/scan_model/scan_records.h"
#include "indexer/scan_store/scan_control.h"
#include "indexer/scan_pipeline/scan_filters.h"
#include "library/catalog/root_setting.h"
#include "library/core/channel.h"
#include "library/core/result.h"

namespace torvel {

inline constexpr std::size_t kFirstBatchEntries = 16;
inline constexpr std::size_t kLaterBatchEntries = 128;
inline constexpr std::size_t kScanChannelCapacity = 2;

inline constexpr const char* kSourceWalk = "walk";
inline constexpr const char* kSourceCandidates = "ntfs_candidates";
inline constexpr const char* kSourceWalkFallback = "walk_fallback";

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

// What the enumerator thread is started with. Everything but the sender is borrowed from the scan,
// which outlives the thread.
struct EnumerationRequest {
  ScanSender sender;
  const ScanControl* control = nullptr;  // the scan's quiet control
  std::filesystem::path root;            // normalised
  const std::vector<RootSetting>* roots = nullptr;
  const std::optional<std::vector<std::filesystem::path>>* candidates = nullptr;
  const AcceptedExtensions* accepted_extensions = nullptr;
  bool stage_timing = false;
};

// The record of one directory entry, never of a link's target (lstat). Tests inject failures.
using EntryStatFn = std::function<Result<struct stat, IoError>(const std::filesystem::path&)>;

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

// Passes the gate, then sends the batch (blocking while the channel is full). The batch is dropped
// unsent on cancellation; a send whose receiver is gone fails with consumer_stopped().
Status<ScanError> send_scan_candidate_batch(const ScanControl& control, ScanSender& sender,
                                            EnumerationBatch batch);

// Sends `batch` once it holds `threshold` entries (see send_scan_candidate_batch), leaving it empty
// and reserved for the next, and raises the threshold from the first batch's size to the later
// one: the first files reach the first pass quickly, the rest in fewer messages.
Status<ScanError> send_scan_batch_when_full(const ScanControl& control, ScanSender& sender,
                                            EnumerationBatch& batch, std::size_t& threshold);

// The candidate mode alone: checks every candidate in order and sends the accepted ones as batches;
// returns the listing, or the error that ends the mode (see the table of texts in the .cpp).
Result<EnumerationResult, ScanError> enumerate_candidates(const std::filesystem::path& root,
                                                          const std::vector<RootSetting>& roots,
                                                          const std::vector<std::filesystem::path>& candidates,
                                                          const AcceptedExtensions& accepted_extensions,
                                                          bool stage_timing, const ScanControl& control,
                                                          ScanSender& sender, const EntryStatFn& entry_stat);

// The body of the enumerator thread: walk mode without candidates, candidate mode (with its
// fallback) with them. Its whole output is the message sequence, Done last; the sender is released
// when it returns.
void scan_enumerator_thread(EnumerationRequest request);
// The same with an injected metadata query for the candidate mode.
void scan_enumerator_thread(EnumerationRequest request, const EntryStatFn& entry_stat);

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
