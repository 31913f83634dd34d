// The fast index's shared state: whether it is on, the helper session while it is, the per-volume
// warm-up results, the small roots the library worker keeps, the status message, and the work in
// progress that the orderly shutdown stops and waits for. One record per application, shared by
// the commands, the switch's blocking task, the library worker, the warm-up threads and the
// shutdown thread. Lock order: the lifecycle lock (runtime->flags) first when taken at all; under
// it the operations count, or warmups then the session slot then the warm-up threads; the session's
// own lock is never taken under the lifecycle lock; the message is taken alone or last.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "indexer/fast_index/helper_session.h"
#include "indexer/fast_index/mft_catalog.h"
#include "library/core/mutex.h"
#include "library/core/thread.h"

namespace torvel {

struct FastIndexStopFlags {
  bool stop = false;  // shutting down: new fast-index operations are refused, for good
  std::uint64_t generation = 0;
};

// The fast index's work in progress, beside the status the library worker keeps.
struct FastIndexRuntime {
  Mutex<FastIndexStopFlags> flags;  // the lifecycle lock
  Mutex<std::uint64_t> operations;  // switch calls running; lowered (never below 0) when one ends
  std::condition_variable operations_changed;
  Mutex<std::vector<NamedThread>> warmups;  // warm-up threads not yet joined
};

enum class WarmupState { Pending, Succeeded, Failed };
struct VolumeWarmup {
  WarmupState state = WarmupState::Pending;
  std::uint64_t generation = 0;
};

using SessionHolder = Mutex<FastIndexSession>;

struct FastIndexState {
  std::atomic<bool> enabled{false};          // stored only under the lifecycle lock
  std::atomic<bool> enabling{false};         // a switch call is doing its work
  std::atomic<std::uint64_t> generation{0};  // advanced under the lifecycle lock by install, stop, stop request
  Mutex<std::set<std::string>> small_roots;
  Mutex<std::optional<std::string>> status_message;
  Mutex<std::shared_ptr<SessionHolder>> session;
  Mutex<std::map<std::string, VolumeWarmup>> warmups;  // volume key (mount point) -> result
  std::shared_ptr<FastIndexRuntime> runtime = std::make_shared<FastIndexRuntime>();
  // How switching on starts the helper.
  HelperStartOptions helper_options;
};

struct FastIndexStatus {
  bool available = true;
  bool enabled = false;
  bool enabling = false;
  std::optional<std::string> message;
};

FastIndexStatus fast_index_status_snapshot(FastIndexState& state);
// {"available":true,"enabled":..,"enabling":..,"message":text or null}
std::string serialize_fast_index_status(const FastIndexStatus& status);
std::string fast_index_status_json(FastIndexState& state);

// One running switch call; lowers the operation count and wakes the shutdown's wait when dropped.
class FastIndexOperation {
 public:
  explicit FastIndexOperation(std::shared_ptr<FastIndexRuntime> runtime) : runtime_(std::move(runtime)) {}
  FastIndexOperation(FastIndexOperation&&) = default;
  ~FastIndexOperation();

 private:
  std::shared_ptr<FastIndexRuntime> runtime_;
};

// Errors: kPoisonedLockText, the text of "app.shutdown_in_progress" after the stop request.
Result<FastIndexOperation> begin_fast_index_operation(FastIndexState& state);
// Takes the started session over. Errors: "fast-index lifecycle lock poisoned", "application is
// shutting down" (the helper is ended), the text of "app.fast_index_status_unavailable".
Status<std::string> install_fast_index_session(FastIndexState& state, FastIndexSession session);
// Switches off: joins the warm-up threads, then ends the helper under the session's lock. Errors:
// the status-unavailable text, "fast-index warmup lock poisoned", "fast-index warmup thread
// panicked", "fast-index session lock poisoned".
Status<std::string> stop_fast_index_session(FastIndexState& state);
// Under the lifecycle lock (poisoning ignored): sets stop, advances the generation, clears enabled.
void request_fast_index_stop(FastIndexRuntime& runtime, FastIndexState& status);

// Records an enumeration's outcome for a volume, when `generation` is still current and the index
// on: Succeeded and the message cleared for a list, Failed and the fallback message for an error.
void record_fast_index_result(FastIndexState& state, const std::string& volume, std::uint64_t generation,
                              const Result<std::vector<std::filesystem::path>>& outcome);
// "app.fast_index_fallback" with the error's full text.
std::string fast_index_fallback_message(const std::string& error);

struct WarmupJob {
  std::string root;
  std::string volume;
  std::shared_ptr<FastIndexState> state;
  std::shared_ptr<SessionHolder> session;
  std::uint64_t generation = 0;
};
// The body of a warm-up thread: enumerates the root once and records the volume's outcome.
void fast_index_warmup_thread(WarmupJob job);

}  // namespace torvel
