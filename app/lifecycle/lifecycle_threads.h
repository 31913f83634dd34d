// The lifecycle's own threads that hold the shell: the start-up watchdog and every shutdown run.
// The set-up step publishes one LifecycleThreads on the shell and each of these threads is kept
// in it; run_app stops the watchdog and joins every one of them once the shell's loop has
// returned, so none can call into a shell that is gone, nor be cut off by the process's exit.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/core/mutex.h"
#include "library/core/result.h"
#include "library/core/thread.h"
#include "platform/shell/shell.h"

namespace torvel {

inline constexpr const char* kLifecycleEndedText = "the application has already ended";

struct LifecycleThreads {
  struct Kept {
    std::vector<NamedThread> threads;
    bool ended = false;  // joined for good: no thread may start any more
  };
  // Read and written whether or not the lock is poisoned.
  Mutex<Kept> kept;
};

// Starts `body` on a thread kept in `threads`. What escapes the body is written to standard error
// as "[" + tag + "] " + what + " panicked...". Fails with the system's text when no thread can be
// made, or with kLifecycleEndedText once end_lifecycle_threads has run. Any thread.
Status<std::string> start_lifecycle_thread(LifecycleThreads& threads, std::string_view tag, std::string_view what,
                                           std::function<void()> body);

// Tells the start-up watchdog to stop, then joins every thread started on `app`'s LifecycleThreads,
// also those started while it waits; later starts fail. Nothing when set-up never published them.
// On the thread that ran app.run, after it returned; never on one of the kept threads.
void end_lifecycle_threads(Shell& app);

}  // namespace torvel
