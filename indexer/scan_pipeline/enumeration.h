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
#include "indexer/scan_pipeline/directory_walk.h"
#include "indexer/scan_pipeline/enumeration_output.h"
#include "indexer/scan_pipeline/scan_filters.h"
#include "library/catalog/root_setting.h"
#include "library/core/channel.h"
#include "library/core/result.h"

namespace torvel {


inline constexpr const char* kSourceWalk = "walk";
inline constexpr const char* kSourceCandidates = "ntfs_candidates";
inline constexpr const char* kSourceWalkFallback = "walk_fallback";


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


}  // namespace torvel
