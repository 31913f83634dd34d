// The two scan branches of the library worker: the scan of one root (ScanRoot) and the rescans of
// changed folders (ChangedPaths), with the enumeration choice, the events around each scan, the
// one-time journal bookkeeping and the refresh of the watched folders. Worker thread only.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/library_worker/library_worker.h"
#include "app/library_worker/rescan_retries.h"
#include "indexer/watch/watch_chain.h"

namespace torvel {

// How a root scan enumerates: a walk, a walk with the reason the fast index was not used, or the
// fast index's candidates.
struct EnumerationChoice {
  std::optional<std::vector<std::filesystem::path>> candidates;
  std::optional<std::string> reason;  // a walk with reason
};
// The choice for `root`: a plain walk while the fast index is off; with it on, a walk with the
// small-root reason for a root the small-root set holds, with "app.regular_scan_folder" for a root
// on no NTFS volume; for a volume not yet warmed up in this session, a walk while a warm-up thread
// asks the helper; for a ready volume, the helper's candidates (a walk with the error as reason when
// it fails, a plain walk while a warm-up holds the session).
EnumerationChoice choose_enumeration(const std::shared_ptr<FastIndexState>& fast_index,
                                     const std::filesystem::path& root);

// The key of a root in the small-root set: its normalised text; none when it cannot be normalised.
std::optional<std::string> small_root_key(const std::filesystem::path& root);

// The paths of the always roots of load_roots (a failure counts as none), in list order.
std::vector<std::string> always_root_paths(const LibraryPaths& paths);
// context.update_watch_targets, success when there is none.
Status<std::string> update_watch_targets(LibraryWorkerContext& context, const std::vector<std::string>& roots);
// {"root","kind","message"}.
void emit_scan_failure(Shell* app, const std::string& root, const char* kind, const std::string& message);
// A failed watch update: its line on standard error, then `scan-failure` of kind "watch".
void report_watch_failure(Shell* app, const WatchFailureReport& report);

void run_root_scan(LibraryWorkerContext& context, const std::filesystem::path& root, RootPolicy policy);
// The rescans of one batch, each reported as it ends; gives how each folder's went, in batch order
// (the folders after a stop are missing).
std::vector<std::pair<std::filesystem::path, RescanOutcome>> run_rescans(
    LibraryWorkerContext& context, const std::vector<std::filesystem::path>& folders);

}  // namespace torvel
