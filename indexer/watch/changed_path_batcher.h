// The changed-path batcher: the thread of the watch chain (watch_chain.h) between the folder
// watcher and the chain's owner, the library worker. It gathers the paths the watcher reports
// while changes keep coming and, once the folders have been quiet for a second, hands over one
// list of folders to rescan: the program's own sidecar writes dropped, every other path mapped to
// its folder, equal folders merged and folders below other listed folders dropped. There is no
// size cap and no maximum delay.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/catalog/path_key.h"
#include "library/core/channel.h"
#include "library/core/clock.h"
#include "library/core/thread.h"
#include "platform/watch/folder_watcher.h"

namespace torvel {

// How long one wait on the event channel lasts, and how long the folders must stay quiet.
inline constexpr std::chrono::milliseconds kBatchReceiveDeadline{100};
inline constexpr std::chrono::seconds kBatchQuietPeriod{1};

// The two questions asked of every changed path at a flush; tests replace them.
struct ChangedPathRules {
  std::function<bool(const std::string&)> is_own_write;                      // dropped when true
  std::function<std::optional<std::string>(const std::string&)> folder_for;  // none: dropped
};

// is_own_sidecar_write on the process-wide registry and watch_path_folder.
ChangedPathRules sidecar_path_rules();

// Receives the folders of one flush, in path order; the list may be empty. The library worker's
// end turns it into a ChangedPaths request; a closed worker channel is the receiver's to ignore.
using ChangedFoldersSink = std::function<void(std::vector<std::string> folders)>;

// One wait on the event channel until `deadline`: an item, Timeout, or Disconnected.
using BatcherReceive = std::function<Result<WatchItem, RecvError>(Clock::Instant deadline)>;

// The folders to rescan for a set of changed paths, in path order, none below another. The
// file-system checks of `rules` run here, once per distinct path.
std::vector<std::string> folders_to_rescan(const PathSet& changed, const ChangedPathRules& rules);

// The batcher's loop: returns when `stop` is set or the channel closes; paths still pending are
// dropped unsent. Every event counts towards the quiet period, an event without paths too; watcher
// errors are dropped and do not. A flush happens only after a wait that ended at its deadline, at
// least kBatchQuietPeriod after the latest event, so between 1 s and about 1.1 s after it.
void path_batcher_loop(const BatcherReceive& receive, const ChangedFoldersSink& send,
                       const std::atomic<bool>& stop, Clock& clock, const ChangedPathRules& rules);

// Starts the loop on the thread "path-batcher" over the watcher's event channel. It ends when the
// folder watcher (the channel's only sender) is dropped, or when `stop` is set.
NamedThread spawn_path_batcher(Receiver<WatchItem> events, ChangedFoldersSink send,
                               std::shared_ptr<std::atomic<bool>> stop, Clock& clock = system_clock(),
                               ChangedPathRules rules = sidecar_path_rules());

}  // namespace torvel
