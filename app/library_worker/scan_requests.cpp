// Queueing root scans.
#include "app/library_worker/scan_requests.h"

#include "indexer/roots/roots_manifest.h"
#include "library/core/path_text.h"
#include "library/i18n/i18n.h"

namespace torvel {

// Puts one root scan on the worker's queue, with the journal, the pending set and the send handled
// under one request lock. A once root passes through all three in that order, while other policies
// go straight to the send.
Status<std::string> enqueue_root_scan(const std::atomic<bool>& accepting, LibraryWorkerService& service,
                                      Sender<LibraryWorkerRequest>& sender, const std::filesystem::path& root,
                                      RootPolicy policy) {
  auto request_lock = service.scan_request_lock->lock();
  if (!request_lock) return Err(std::string(kPoisonedLockText));
  if (!accepting.load()) return Err(translate_message(current_locale(), "app.shutdown_in_progress"));
  const std::string root_text = path_text(root);
  const std::string key = root_key(root_text);
  std::optional<Mutex<std::set<std::string>>::Guard> pending;
  if (policy == RootPolicy::Once) {
    auto guard = service.pending_once_scans->lock();
    if (!guard) return Err(std::string(kPoisonedLockText));
    if ((*guard)->count(key) > 0) return {};
    // A journal failure returns before the insert, so the key is not left pending and the same
    // root can be asked for again.
    if (auto added = update_once_scan_journal(*service.journal, root_text, true); !added) {
      return Err(std::move(added.error()));
    }
    (*guard)->insert(key);
    // The guard outlives this block, so the set stays locked through the send and the erase after
    // a failed one.
    pending.emplace(std::move(*guard));
  }
  if (auto sent = sender.send(worker_request::ScanRoot{root, policy}); !sent) {
    if (pending) (*pending)->erase(key);
    return Err(std::string(kClosedChannelText));
  }
  return {};
}

}  // namespace torvel
