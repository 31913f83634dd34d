// The shared states of the background work that starts on demand: the face worker, the automatic
// tagging runtime and the fast index's warm-ups. Each holds, for now, what the set-up step gives
// it and what the orderly shutdown needs to stop it: the stop flags under the state's lock, the
// list of threads to join, and the counts of work in progress to wait for. The subsystems that
// run this work add their own members beside these.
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
#include "library/db/library_paths.h"
#include "platform/process/child_process.h"
#include "platform/shell/shell.h"

namespace torvel {

struct FastIndexState;  // app/library_worker/library_worker.h

struct FaceFlags {
  bool shutting_down = false;
  bool stop_requested = false;      // the worker leaves its loop at its next check
  bool stopped_by_request = false;  // no automatic restart
};

struct FaceState {
  Shell* app = nullptr;  // the application handle events go through
  LibraryPaths paths;
  std::filesystem::path assets_dir;
  bool detection_enabled = true;
  bool suggestions_enabled = true;
  std::uint8_t group_threshold = 75;
  std::uint8_t suggestion_threshold = 85;

  Mutex<FaceFlags> flags;
  Mutex<std::vector<NamedThread>> threads;  // every face worker started, joined by the shutdown
};

// Sets all three flags under the state's lock (poisoning ignored).
void request_face_worker_stop(FaceState& faces);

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

// Drops the handles of threads that have ended (keeping the others' order) and appends `thread`.
// With the list's lock poisoned the thread runs on unjoined.
void register_background_thread(Mutex<std::vector<NamedThread>>& list, NamedThread thread);

// Kills the recorded Python worker with its process group and reaps it; one that has already
// ended is only reaped. The caller holds the lock of `worker`.
void kill_python_worker_tree(std::optional<ChildProcess>& worker);

struct FastIndexStopFlags {
  bool stop = false;  // new fast-index operations are refused
  std::uint64_t generation = 0;  // results of warm-ups from an older generation are dropped
};

// The fast index's work in progress, beside the status the library worker keeps.
struct FastIndexRuntime {
  Mutex<FastIndexStopFlags> flags;
  Mutex<std::uint64_t> operations;  // operations running; lowered (never below 0) when one ends
  std::condition_variable operations_changed;
  Mutex<std::vector<NamedThread>> warmups;
};

// Under the flag lock (poisoning ignored): sets stop, advances the generation, and clears the
// status's enabled flag.
void request_fast_index_stop(FastIndexRuntime& runtime, FastIndexState& status);

}  // namespace torvel
