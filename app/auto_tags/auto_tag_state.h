// The automatic tagging runtime's shared state: what the set-up step gives it, the instant of the
// user's last movement through the library, and what the orderly shutdown needs to stop it (the
// stop flags, the threads to join, the jobs in progress, the Python worker). The tagging
// subsystem adds its own members beside these.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/core/clock.h"
#include "library/core/mutex.h"
#include "library/core/thread.h"
#include "platform/process/child_process.h"

namespace torvel {

struct AutoTagFlags {
  bool shutting_down = false;  // no tagging work starts any more
  bool stop_requested = false;  // a running scan ends at its next check
};

struct AutoTagState {
  // The monotonic clock of the interaction instant and of the tagging scan's quiet wait.
  Clock* clock = &system_clock();
  // The instant of the user's last movement through the library, which the page reports while it
  // scrolls and which the tagging scan waits on, so that tagging pauses while the user browses:
  // none until the first report, only ever moved forward.
  Mutex<std::optional<Clock::Instant>> last_library_interaction;

  std::filesystem::path library_dir;
  std::filesystem::path worker_script;
  bool model_ready = false;
  std::string status_message;  // "autoTags.modelReady" or "autoTags.modelRequired", localised
  std::optional<std::string> device;

  Mutex<AutoTagFlags> status;
  Mutex<std::vector<NamedThread>> threads;  // see register_background_thread
  // Tagging jobs running; each job lowers it when it ends and wakes `jobs_changed`.
  Mutex<std::uint64_t> active_jobs;
  std::condition_variable jobs_changed;
  // The Python worker, started in a process group of its own; empty while none runs.
  Mutex<std::optional<ChildProcess>> python_worker;
};

// Sets shutting down and stop requested under the status lock (poisoning ignored).
void request_auto_tag_stop(AutoTagState& tags);

// Records an interaction now. A poisoned interaction lock is passed over: the instant stays as it
// was and nothing fails. Takes only the interaction lock; allocates nothing.
inline void note_library_interaction(AutoTagState& tags) {
  auto guard = tags.last_library_interaction.lock();
  if (!guard) return;
  **guard = tags.clock->now();
}

// Kills the recorded Python worker with its process group and reaps it; one that has already
// ended is only reaped. The caller holds the lock of `worker`.
void kill_python_worker_tree(std::optional<ChildProcess>& worker);

}  // namespace torvel
