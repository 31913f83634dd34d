// The watched folders: the folder watcher paired with the set of paths it watches now, the one
// operation that brings that set in line with the always roots, the reports of a failed update,
// and the sink that carries the watcher's output to the changed-path batcher.
//
// The watch chain (watch_chain.h) joins these; its refresh owns the WatchState, and the one thread
// that holds the refresh alone calls update_watch_targets, which takes no lock. Nothing is watched
// until the first update. The library worker turns a WatchFailure into the event `scan-failure`
// with kind "watch".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library/catalog/path_key.h"
#include "library/catalog/root_setting.h"
#include "library/core/channel.h"
#include "library/core/result.h"
#include "platform/watch/folder_watcher.h"

namespace torvel {

struct WatchState {
  std::unique_ptr<FolderWatcher> watcher;
  PathSet watched;  // the paths watched at present, each recursively
};

// The watched paths for a wanted list: the list as a set with nested paths dropped (a root below
// another is covered by the outer root's watch). Removals go first, additions second, in path
// order; the first failing unwatch or watch ends the call with the watcher's error, and `watched`
// then names exactly the watches that are set, so the next call retries only what is missing or
// stale. Paths in both sets are left alone.
Status<> update_watch_targets(WatchState& state, const std::vector<std::string>& wanted);

// The wanted list: the paths of the always roots, in list order; a roots list that could not be
// loaded gives the empty list, so every watch is removed.
std::vector<std::string> wanted_watch_targets(const Result<std::vector<RootSetting>>& roots);

// A failure the worker reports as `scan-failure` {root, kind "watch", message}.
struct WatchFailure {
  std::string root;
  std::string message;
  friend bool operator==(const WatchFailure&, const WatchFailure&) = default;
};

// A failed update, as the worker reports it: the standard-error line (with its line feed) and the
// failure event.
struct WatchFailureReport {
  std::string stderr_line;
  WatchFailure failure;
};

// After the scan of an always root: "[watch] ROOT: ERROR" and "app.watch_start_failed".
WatchFailureReport watch_start_failure(std::string_view locale, const std::string& root, const std::string& error);
// On a refresh request: the fixed "[watch] 監視先の更新に失敗: ERROR" line, and
// "app.watch_target_update_failed" for the wanted paths joined by the locale's list separator.
WatchFailureReport watch_refresh_failure(std::string_view locale, const std::vector<std::string>& wanted,
                                         const std::string& error);

// Called on the watcher's thread when a folder that appeared below a watched path cannot be
// watched because the system's watch limit is reached.
using WatchFailureCallback = std::function<void(WatchFailure)>;

// The watcher's sink: every item goes unchanged into `events` (the batcher's channel; a closed
// channel drops it). A watch-limit error also writes watch_start_failure's line to standard error
// and is given to `on_failure` as its failure, whose root is the folder that could not be watched.
// A queue overflow only writes its line: the watcher catches up by itself (it watches the lost
// folders and asks for the roots to be rescanned), so nothing has failed that the user could mend.
// Watching goes on either way.
WatchSink make_watch_sink(Sender<WatchItem> events, WatchFailureCallback on_failure);

}  // namespace torvel
