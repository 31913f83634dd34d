// The watch chain's joining: the watcher's sink into the batcher's channel, the batcher's thread.
#include "indexer/watch/watch_chain.h"

#include <utility>

namespace torvel {

// Builds the chain from its receiving end backwards: the channel first, then the sink that holds
// its sending end, then the watcher that calls the sink. The watcher ends up in state that the
// refresh closure owns, while the receiver waits in events_ until start_batcher moves it to the
// batcher's thread. Destruction runs stop(), which is harmless when the batcher never started.
Result<WatchChain, std::string> WatchChain::open(WatchFailureCallback on_failure, InotifyHooks hooks) {
  auto [events, receiver] = make_channel<WatchItem>();
  auto watcher =
      InotifyWatcher::create(make_watch_sink(std::move(events), std::move(on_failure)), std::move(hooks));
  if (!watcher) return Err(std::move(watcher.error()));
  // std::function needs a copyable closure, and WatchState holds a unique_ptr, so copies of the
  // refresh share one state.
  auto watched = std::make_shared<WatchState>(WatchState{std::move(*watcher), {}});
  WatchChain chain;
  chain.refresh_ = [watched](const std::vector<std::string>& roots) -> Status<std::string> {
    return update_watch_targets(*watched, roots);
  };
  chain.events_.emplace(std::move(receiver));
  return chain;
}

WatchChain::~WatchChain() { (void)stop(); }

WatchRefresh WatchChain::take_refresh() { return std::exchange(refresh_, nullptr); }

void WatchChain::start_batcher(ChangedFoldersSink rescan, Clock& clock) {
  if (!events_) return;
  Receiver<WatchItem> events = std::move(*events_);
  // A moved-from optional still counts as filled; without this reset a second call would pass the
  // check above.
  events_.reset();
  batcher_ = spawn_path_batcher(std::move(events), std::move(rescan), batcher_stop_, clock);
}

Status<std::string> WatchChain::stop() {
  // The pointer is null in a chain that was moved from, whose destructor still comes through here.
  if (batcher_stop_) batcher_stop_->store(true);
  if (!batcher_.join()) return Err(std::string("path-batcher panicked"));
  return {};
}

}  // namespace torvel
