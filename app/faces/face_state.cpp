// The face worker's stop request.
#include "app/faces/face_state.h"

namespace torvel {

void request_face_worker_stop(FaceState& faces) {
  auto flags = faces.flags.lock_ignoring_poison();
  flags->shutting_down = true;
  flags->stop_requested = true;
  flags->stopped_by_request = true;
}

}  // namespace torvel
