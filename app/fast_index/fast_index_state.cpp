// The fast index's status reply and its stop request.
#include "app/fast_index/fast_index_state.h"

#include "library/core/json_writer.h"

namespace torvel {

std::string fast_index_status_json(FastIndexState& state) {
  JsonWriter w;
  w.begin_object();
  w.key("available").value(true);
  w.key("enabled").value(state.enabled.load());
  w.key("enabling").value(false);
  w.key("message");
  auto message = state.status_message.lock();
  if (message && **message) {
    w.value(***message);
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

void request_fast_index_stop(FastIndexRuntime& runtime, FastIndexState& status) {
  auto flags = runtime.flags.lock_ignoring_poison();
  flags->stop = true;
  ++flags->generation;
  status.enabled.store(false);
}

}  // namespace torvel
