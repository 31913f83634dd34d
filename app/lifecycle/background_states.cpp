// The stop requests and thread lists of the on-demand background work.
#include "app/lifecycle/background_states.h"

#include <algorithm>

#include "app/library_worker/library_worker.h"

namespace torvel {

void request_face_worker_stop(FaceState& faces) {
  auto flags = faces.flags.lock_ignoring_poison();
  flags->shutting_down = true;
  flags->stop_requested = true;
  flags->stopped_by_request = true;
}

void request_auto_tag_stop(AutoTagState& tags) {
  auto status = tags.status.lock_ignoring_poison();
  status->shutting_down = true;
  status->stop_requested = true;
}

void register_background_thread(Mutex<std::vector<NamedThread>>& list, NamedThread thread) {
  auto guard = list.lock();
  if (!guard) {
    // Detached by hand: a NamedThread joins in its destructor, and this one must run on.
    std::thread([t = std::move(thread)]() mutable { (void)t.join(); }).detach();
    return;
  }
  std::vector<NamedThread>& threads = **guard;
  std::erase_if(threads, [](const NamedThread& t) { return t.finished(); });
  threads.push_back(std::move(thread));
}

void kill_python_worker_tree(std::optional<ChildProcess>& worker) {
  if (!worker) return;
  if (auto ended = worker->try_wait(); ended && *ended) return;
  (void)worker->kill_and_wait();
}

void request_fast_index_stop(FastIndexRuntime& runtime, FastIndexState& status) {
  auto flags = runtime.flags.lock_ignoring_poison();
  flags->stop = true;
  ++flags->generation;
  status.enabled.store(false);
}

}  // namespace torvel
