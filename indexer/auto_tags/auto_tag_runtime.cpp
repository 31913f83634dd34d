// The tagging runtime's record (auto_tag_runtime.h): its status text, the quiet wait and the end
// of its worker process.
#include "indexer/auto_tags/auto_tag_runtime.h"

#include <algorithm>

namespace torvel {

void set_auto_tag_message(AutoTagRuntime& tags, LocalText text) {
  auto status = tags.status.lock();
  if (!status) return;
  (*status)->message = std::move(text);
}

bool wait_for_library_quiet(AutoTagRuntime& tags) {
  if (tags.stop_requested.load()) return false;
  for (;;) {
    std::chrono::nanoseconds remaining{0};
    {
      auto last = tags.last_library_interaction.lock();
      if (!last || !**last) return true;
      const Clock::Instant quiet_from = ***last + kInteractionQuietPeriod;
      const Clock::Instant now = tags.clock->now();
      if (now >= quiet_from) return true;
      remaining = quiet_from - now;
    }
    tags.clock->sleep_for(std::min<std::chrono::nanoseconds>(remaining, kQuietWaitSlice));
    if (tags.stop_requested.load()) return false;
  }
}

void kill_python_worker_tree(std::optional<ChildProcess>& worker) {
  if (!worker) return;
  // An ended child is reaped here, and a reaped one is never signalled again.
  auto ended = worker->try_wait();
  if (!ended || *ended) return;
  worker->kill_group();
}

}  // namespace torvel
