// The watched set of always roots over the folder watcher.
#include "indexer/watch/watched_folders.h"

#include <iostream>
#include <variant>

#include "library/i18n/i18n.h"

namespace torvel {

// Compares the wanted folders with the recorded ones and calls the watcher only for the
// differences, recording each change as it succeeds. The other functions feed this update or
// report on it: one picks the wanted paths from the settings, two word its failures. The sink
// works on the watcher's own thread and touches no WatchState, so it needs no lock against the
// update.
Status<> update_watch_targets(WatchState& state, const std::vector<std::string>& wanted) {
  const auto outermost = collapse_nested_paths(PathSet(wanted.begin(), wanted.end()));
  const PathSet target(outermost.begin(), outermost.end());

  // Stale paths are copied out first, because erasing from the set while looping over it would
  // invalidate the loop's iterator.
  std::vector<std::string> stale;
  for (const auto& path : state.watched) {
    // With /a/b and /d watched and /a, /a/b and /c wanted, the target is /a and /c: /a/b and /d
    // are both removed, then /a and /c are added.
    if (target.count(path) == 0) stale.push_back(path);
  }
  for (const auto& path : stale) {
    if (auto done = state.watcher->unwatch(path); !done) return done;
    state.watched.erase(path);
  }
  for (const auto& path : target) {
    if (state.watched.count(path) > 0) continue;
    if (auto done = state.watcher->watch(path); !done) return done;
    state.watched.insert(path);
  }
  return Ok();
}

std::vector<std::string> wanted_watch_targets(const Result<std::vector<RootSetting>>& roots) {
  std::vector<std::string> wanted;
  if (!roots) return wanted;
  for (const auto& root : *roots) {
    if (root.policy == RootPolicy::Always) wanted.push_back(root.path);
  }
  return wanted;
}

WatchFailureReport watch_start_failure(std::string_view locale, const std::string& root,
                                       const std::string& error) {
  return {"[watch] " + root + ": " + error + "\n",
          {root, translate_message(locale, "app.watch_start_failed", {{"error", error}})}};
}

WatchFailureReport watch_refresh_failure(std::string_view locale, const std::vector<std::string>& wanted,
                                         const std::string& error) {
  return {"[watch] 監視先の更新に失敗: " + error + "\n",
          {join_message_list(locale, wanted),
           translate_message(locale, "app.watch_target_update_failed", {{"error", error}})}};
}

WatchSink make_watch_sink(Sender<WatchItem> events, WatchFailureCallback on_failure) {
  return [events = std::move(events), on_failure = std::move(on_failure)](WatchItem item) mutable {
    // The pointer looks into `item`, so everything that reads the error must come before the item
    // is moved into the channel.
    if (const auto* error = std::get_if<WatchError>(&item)) {
      if (error->kind == WatchErrorKind::WatchLimit) {
        WatchFailureReport report = watch_start_failure(current_locale(), error->path, error->message);
        std::cerr << report.stderr_line;
        if (on_failure) on_failure(std::move(report.failure));
      } else if (error->kind == WatchErrorKind::QueueOverflow) {
        std::cerr << "[watch] " << error->message << "; the watched folders are scanned again\n";
      }
    }
    (void)events.send(std::move(item));
  };
}

}  // namespace torvel
