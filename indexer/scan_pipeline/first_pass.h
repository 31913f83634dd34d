// The first pass over new files: the half of a root scan that runs while the enumeration is still
// listing the root. It starts the enumerator thread, receives its batches, writes every file that
// has no catalogue row yet right away (photos in chunks of up to 128, videos of up to 16), and
// reports each chunk through the scan's callback with `total` 0 while the enumeration goes on.
// Files that already have a row are left to the reconciliation after the enumeration. When the
// enumeration reports its result, the pass hands it back to run_scan.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "indexer/scan_model/scan_records.h"
#include "indexer/scan_store/duplicate_stage.h"
#include "indexer/scan_store/scan_control.h"
#include "indexer/scan_pipeline/enumeration.h"
#include "indexer/scan_pipeline/scan_session.h"
#include "library/core/result.h"
#include "library/db/connection.h"

namespace torvel {

inline constexpr const char* kEnumeratorPanickedText = "scan enumerator panicked";
inline constexpr const char* kEnumeratorStoppedText = "scan enumerator stopped unexpectedly";
inline constexpr std::size_t kFirstPassPhotoChunk = 128;
inline constexpr std::size_t kFirstPassVideoChunk = 16;

// What the pass hands to the stages after it, besides what it records in the session (the keys of
// the rows it wrote, the folder ids it looked up, the files done). All of it is used on the scan's
// calling thread only.
struct FirstPassState {
  ExclusionCache exclusions;
  std::vector<WrittenGroup> duplicate_groups;  // kept only with duplicate detection
  std::uint64_t updated = 0;                   // files written by this pass
  std::uint64_t quick_thumbs = 0;
  // The file names that have a row, per folder id of the latest batch, read when a batch reaches
  // the folder and kept up to date with the rows this pass writes. Only scans write media rows and
  // only one scan runs at a time, so the set stays what an existence query of each entry would
  // find, and reading it again later gives the same set.
  std::map<std::int64_t, std::set<std::string>> stored_names;
  // Set from the enumeration's messages.
  std::string enumeration_source;
  std::optional<std::string> fallback_reason;
};

// The enumerator's body; scan_enumerator_thread unless a test gives another.
using EnumeratorBody = std::function<void(EnumerationRequest)>;

// Runs the pass: starts `enumerator` on its own thread with `request` (which carries the sending
// end), consumes `receiver` (polling every 50 ms, passing the gate before each poll), and after the
// loop drops the receiver and joins the thread before it returns. Errors, first that applies:
// "scan enumerator panicked" (the thread ended by an exception, whatever else failed),
// the error that ended the loop (cancellation, a database or sidecar error, a write's error),
// "scan enumerator stopped unexpectedly" (the channel closed without Done), cancellation at the
// last gate, the enumeration's own error from Done.
// The pass writes with the session's connections and pool, passes the gate of its own control (not
// the enumerator's quiet one) and reports through its callback.
Result<EnumerationResult, ScanError> scan_folder_consumer(EnumerationRequest request, ScanReceiver receiver,
                                                          ScanSession& session, FirstPassState& state,
                                                          const EnumeratorBody& enumerator);

}  // namespace torvel
