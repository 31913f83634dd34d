// The face worker's shared state: what the set-up step gives it and what the orderly shutdown
// needs to stop it (the stop flags under the state's lock and the list of threads to join). The
// face subsystem adds its own members beside these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "library/core/mutex.h"
#include "library/core/thread.h"
#include "library/db/library_paths.h"
#include "platform/shell/shell.h"

namespace torvel {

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

}  // namespace torvel
