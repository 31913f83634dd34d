// The record the tagging runtime works on: the worker slot (the one external process the runtime
// runs) with the control lock and the stop flag that guard it, the library and worker script it
// runs on, the time limits of the worker exchanges, the polled status it reports into, and the
// instant of the user's last movement through the library, after which a photo waits for quiet.
// The application's tagging state extends it with its jobs' bookkeeping; the worker, the
// preparation and the photo analysis see only this part.
//
// Lock order: control -> status; control -> worker slot. The interaction lock is taken alone.
// Nothing holds a lock of this record while it waits for a process, a thread or the database.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "indexer/thumbnails/video_services.h"
#include "library/core/clock.h"
#include "library/core/mutex.h"
#include "library/i18n/local_text.h"
#include "platform/process/child_process.h"

namespace torvel {

// What auto_tag_status answers.
struct AutoTagRunStatus {
  bool ready = false;      // environment and model prepared: scans and searches may run
  bool preparing = false;  // the setup thread runs
  bool running = false;    // a scan or a search runs
  bool queued = false;     // photos wait in the pending ids for the running preparation
  std::uint32_t done = 0;  // photos finished in the current or last scan, skipped ones included
  std::uint32_t total = 0;
  std::uint32_t failed = 0;  // 1 after a failed preparation or scan
  std::optional<std::string> current_file;
  std::optional<LocalText> message;   // the latest status text, translated when shown
  std::optional<std::string> device;  // the compute device the worker reports

  friend bool operator==(const AutoTagRunStatus&, const AutoTagRunStatus&) = default;
};

// What the control lock guards besides serialising every start.
struct AutoTagControl {
  bool shutdown_requested = false;  // the application is shutting down; never cleared
};

// The time limits of the worker exchanges, in whole seconds. The defaults are the program's;
// tests shorten them.
struct AutoTagLimits {
  std::chrono::seconds ready{300};          // the ready message of a scan or a search
  std::chrono::seconds reply{300};          // each labels, image and query reply
  std::chrono::seconds search_stopped{10};  // the stopped reply of a search
  std::chrono::seconds prepare_line{3600};  // each line of a preparing worker
  std::chrono::seconds scan_exit{2};        // a scan's worker exiting after the shutdown request
  std::chrono::seconds search_exit{10};     // a search's worker exiting after its stopped reply
  std::chrono::seconds version_probe{20};   // one interpreter's version probe during the setup
};

// The quiet wait: a photo is analysed only once the library has been left alone this long, and
// the wait sleeps at most one slice at a time so that a stop ends it quickly.
inline constexpr std::chrono::milliseconds kInteractionQuietPeriod{700};
inline constexpr std::chrono::milliseconds kQuietWaitSlice{20};

struct AutoTagRuntime {
  // The monotonic clock of the interaction instant, the quiet wait and the time limits.
  Clock* clock = &system_clock();
  // The instant of the user's last movement through the library, which the page reports while it
  // scrolls: none until the first report.
  Mutex<std::optional<Clock::Instant>> last_library_interaction;

  std::filesystem::path library_dir;    // holds "auto-tags" and "library.db"
  std::filesystem::path worker_script;  // the worker script, with requirements.txt beside it
  AutoTagLimits limits;
  // The video road of the previews the worker is given (render_preview_jpeg): the application's
  // video services (make_auto_tag_state, app/lifecycle/setup.cpp); left as it is, the stand-ins.
  VideoServices video = with_video_stand_ins({});

  Mutex<AutoTagControl> control;
  // Set under the control lock by the starters (cleared) and the shutdown, without it by the stop
  // command; read without a lock by every wait of the jobs.
  std::atomic<bool> stop_requested{false};

  Mutex<AutoTagRunStatus> status;
  // Photos of the current scan whose folder sidecar could not be written.
  std::atomic<std::uint64_t> sidecar_warnings{0};

  // The worker slot: the one external process of the runtime (a setup step, the preparing worker,
  // a scan's or a search's worker), started in a process group of its own; empty while none runs.
  Mutex<std::optional<ChildProcess>> python_worker;
};

// Replaces the status message under the status lock; a poisoned status lock drops the text.
void set_auto_tag_message(AutoTagRuntime& tags, LocalText text);

// Waits until the library has been left alone for kInteractionQuietPeriod: true when the next
// photo may be analysed (at once when no interaction was recorded or the interaction lock is
// poisoned), false when a stop was requested before or during the wait. Sleeps on the runtime's
// clock in slices of at most kQuietWaitSlice, looking at the stop flag after each.
bool wait_for_library_quiet(AutoTagRuntime& tags);

// Records an interaction now. A poisoned interaction lock is passed over: the instant stays as it
// was and nothing fails. Takes only the interaction lock; allocates nothing.
inline void note_library_interaction(AutoTagRuntime& tags) {
  auto guard = tags.last_library_interaction.lock();
  if (!guard) return;
  **guard = tags.clock->now();
}

// Kills the process in the worker slot with its whole process group, when it still runs; one
// that has already ended is only reaped, never signalled. Does not wait for a running one and
// leaves it in the slot, for its job to collect. The caller holds the lock of `worker`.
void kill_python_worker_tree(std::optional<ChildProcess>& worker);

}  // namespace torvel
