// The watch chain: the folder watcher, the sink that carries its output, the changed-path batcher
// and the watched set of always roots, joined in this one place. A changed file takes this road:
//
//   inotify -> InotifyWatcher ("folder-watcher" thread) -> make_watch_sink -> the chain's channel
//           -> path_batcher_loop ("path-batcher" thread, one quiet second) -> the owner's rescan sink
//
// The owner (the library worker) opens the chain before its worker thread starts, hands the
// refresh of the watched set to that thread, starts the batcher once its own requests can be sent,
// and stops the chain after the worker thread has ended. Nothing is watched until the first
// refresh. A folder the watcher meets later and cannot watch (the system's watch limit) is given to
// the owner's failure callback on the watcher's thread; watching goes on.
//
// The refresh owns the folder watcher: when its last copy is dropped the watcher stops, which
// drops the sink and so closes the batcher's channel, and the batcher ends by itself; paths still
// pending are dropped unsent. stop() only makes sure of it, then joins the batcher.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "indexer/watch/changed_path_batcher.h"
#include "indexer/watch/watched_folders.h"
#include "library/core/channel.h"
#include "library/core/clock.h"
#include "library/core/result.h"
#include "library/core/thread.h"
#include "platform/watch/folder_watcher.h"

namespace torvel {

// Replaces the watched folders with `roots` (the always roots, in list order); an empty list
// removes every watch. The error is the watcher's text with its causes. One thread calls it; it
// takes no lock.
using WatchRefresh = std::function<Status<std::string>(const std::vector<std::string>& roots)>;

// What the chain hands its owner, filled for the library worker by make_watch_services
// (app/library_worker/watch_services.h).
struct WatchServices {
  // A folder that appeared below a watched path and cannot be watched (the system's watch limit);
  // given to open(), called on the "folder-watcher" thread by the watcher's sink.
  WatchFailureCallback on_failure;
  // The folders of each flush (an empty list too), in path order: the owner's rescans. Given to
  // start_batcher(), called on the "path-batcher" thread.
  ChangedFoldersSink rescan;
};

class WatchChain {
 public:
  // Opens the folder watcher, watching nothing yet; fails with the watcher's text when inotify
  // cannot be had. `hooks` replace the watcher's system calls (tests make add_watch fail).
  static Result<WatchChain, std::string> open(WatchFailureCallback on_failure, InotifyHooks hooks = {});

  WatchChain(WatchChain&&) noexcept = default;
  WatchChain& operator=(WatchChain&&) noexcept = default;
  ~WatchChain();  // stop()

  // The refresh of the watched set, which owns the folder watcher; empty after the first call.
  WatchRefresh take_refresh();

  // Starts the batcher over the watcher's events on the thread "path-batcher": each flush's
  // folders (an empty list too) go to `rescan`. A second call does nothing.
  void start_batcher(ChangedFoldersSink rescan, Clock& clock = system_clock());

  // Sets the batcher's stop flag and joins it: "path-batcher panicked" when its body failed. A
  // batcher never started, or already joined, is Ok.
  Status<std::string> stop();

 private:
  WatchChain() = default;

  WatchRefresh refresh_;
  std::optional<Receiver<WatchItem>> events_;  // until the batcher takes it
  std::shared_ptr<std::atomic<bool>> batcher_stop_ = std::make_shared<std::atomic<bool>>(false);
  NamedThread batcher_;
};

}  // namespace torvel
