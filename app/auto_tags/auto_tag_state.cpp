// The tagging runtime's stop request and the end of its Python worker.
#include "app/auto_tags/auto_tag_state.h"

namespace torvel {

void request_auto_tag_stop(AutoTagState& tags) {
  auto status = tags.status.lock_ignoring_poison();
  status->shutting_down = true;
  status->stop_requested = true;
}

void kill_python_worker_tree(std::optional<ChildProcess>& worker) {
  if (!worker) return;
  if (auto ended = worker->try_wait(); ended && *ended) return;
  (void)worker->kill_and_wait();
}

}  // namespace torvel
