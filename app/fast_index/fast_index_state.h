// The fast index's shared state: the status the library worker keeps (enabled, the small roots,
// the message) and the work in progress beside it that the orderly shutdown stops and waits for.
// The fast-index subsystem adds its own members beside these.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/core/mutex.h"
#include "library/core/thread.h"

namespace torvel {

// The fast index as the worker sees it. On Linux there is no fast index: it is never enabled and
// supports no root, so every root scan walks (with the fast index switched on, saying why); the
// small-root set is still kept, since it decides that reason.
struct FastIndexState {
  std::atomic<bool> enabled{false};
  Mutex<std::set<std::string>> small_roots;
  Mutex<std::optional<std::string>> status_message;
};
// {"available":true,"enabled":..,"enabling":false,"message":..}
std::string fast_index_status_json(FastIndexState& state);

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
