// The thread lists of the background work that starts on demand (faces, automatic tags, the fast
// index's warm-ups), which the orderly shutdown joins.
#pragma once

#include <vector>

#include "library/core/mutex.h"
#include "library/core/thread.h"

namespace torvel {

// Drops the handles of threads that have ended (keeping the others' order) and appends `thread`.
// With the list's lock poisoned the thread runs on unjoined.
void register_background_thread(Mutex<std::vector<NamedThread>>& list, NamedThread thread);

}  // namespace torvel
