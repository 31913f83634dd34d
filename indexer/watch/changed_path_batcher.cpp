// The changed-path batcher's loop and flush.
#include "indexer/watch/changed_path_batcher.h"

#include <variant>

#include "indexer/sidecar/sidecar_watch.h"

namespace torvel {

ChangedPathRules sidecar_path_rules() {
  return {[](const std::string& path) { return is_own_sidecar_write(path); },
          [](const std::string& path) { return watch_path_folder(path); }};
}

std::vector<std::string> folders_to_rescan(const PathSet& changed, const ChangedPathRules& rules) {
  PathSet folders;  // sorted and merged by components as they are collected
  for (const auto& path : changed) {
    if (rules.is_own_write(path)) continue;
    if (auto folder = rules.folder_for(path)) folders.insert(std::move(*folder));
  }
  return collapse_nested_paths(std::move(folders));
}

void path_batcher_loop(const BatcherReceive& receive, const ChangedFoldersSink& send,
                       const std::atomic<bool>& stop, Clock& clock, const ChangedPathRules& rules) {
  PathSet pending;
  // The latest event's time, when one came since the last flush (a flag beside the instant rather
  // than an optional, which g++ 12 misreads as maybe uninitialised under -O2).
  bool have_event = false;
  Clock::Instant last_event{};
  while (!stop.load(std::memory_order_acquire)) {
    auto item = receive(clock.now() + kBatchReceiveDeadline);
    if (item) {
      if (auto* event = std::get_if<WatchEvent>(&*item)) {
        for (auto& path : event->paths) pending.insert(std::move(path));
        last_event = clock.now();
        have_event = true;
      }
      continue;
    }
    if (item.error() == RecvError::Disconnected) return;
    if (!have_event || clock.now() - last_event < kBatchQuietPeriod) continue;
    have_event = false;
    PathSet changed;
    changed.swap(pending);
    send(folders_to_rescan(changed, rules));
  }
}

NamedThread spawn_path_batcher(Receiver<WatchItem> events, ChangedFoldersSink send,
                               std::shared_ptr<std::atomic<bool>> stop, Clock& clock, ChangedPathRules rules) {
  auto rx = std::make_shared<Receiver<WatchItem>>(std::move(events));
  return spawn_named("path-batcher", [rx, send = std::move(send), stop = std::move(stop), &clock,
                                      rules = std::move(rules)] {
    const BatcherReceive receive = [&](Clock::Instant deadline) { return rx->recv_for(deadline - clock.now()); };
    path_batcher_loop(receive, send, *stop, clock, rules);
  });
}

}  // namespace torvel
