// The automatic-tagging runtime's shared state, held by AppState. Today it holds what the rest of
// the program already reaches: the instant of the user's last movement through the library, which
// the page reports while it scrolls and which the tagging scan waits on, so that tagging work
// pauses while the user browses. The tagging subsystem adds its status, flags and threads here.
#pragma once

#include <optional>

#include "library/core/clock.h"
#include "library/core/mutex.h"

namespace torvel {

struct AutoTagRuntime {
  // The monotonic clock the interaction instant and the tagging scan's quiet wait read.
  Clock* clock = &system_clock();
  // The interaction lock and its instant: none until the page first reports an interaction; only
  // ever moved forward.
  Mutex<std::optional<Clock::Instant>> last_library_interaction;
};

// Records an interaction now. A poisoned interaction lock is passed over: the instant stays as it
// was and nothing fails. Takes only the interaction lock; allocates nothing.
inline void note_library_interaction(AutoTagRuntime& runtime) {
  auto guard = runtime.last_library_interaction.lock();
  if (!guard) return;
  **guard = runtime.clock->now();
}

}  // namespace torvel
