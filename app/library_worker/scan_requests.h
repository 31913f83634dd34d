// Queueing root scans on the library worker. enqueue_root_scan is the one way the commands queue a
// scan: it refuses work once the shutdown began, keeps a once root from being queued twice while
// its scan is pending, and writes a once request to the one-time journal before it is sent, so a
// once request that reached the queue is always on disk.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "app/library_worker/library_worker.h"

namespace torvel {

// Under the scan-request lock: refuses (translated "app.shutdown_in_progress") once `accepting`
// is false; for a once root, answers success without sending when its key is pending, else adds
// it to the journal and the pending set; then sends ScanRoot on `sender`. A failed send takes the
// key out of the pending set again (the journal keeps it). Errors: kPoisonedLockText, the
// shutdown text, the journal's text, kClosedChannelText. The caller holds the sender lock that
// guards `sender` (or owns it alone).
Status<std::string> enqueue_root_scan(const std::atomic<bool>& accepting, LibraryWorkerService& service,
                                      Sender<LibraryWorkerRequest>& sender, const std::filesystem::path& root,
                                      RootPolicy policy);

}  // namespace torvel
