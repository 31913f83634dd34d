// The whole application run in-process: run_app on a headless shell over a library directory of
// the test's own, on a thread of its own, with the watchdog on a fake clock (so it reveals at once
// and ends) unless the test gives its own. Tests drive it through the shell and wait for events
// and for the exit code, each wait bounded by a deadline.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/library_worker/tests/worker_fixture.h"
#include "app/lifecycle/reveal.h"
#include "app/wiring/run_app.h"
#include "indexer/roots/roots_manifest.h"
#include "indexer/scan_pipeline/tests/scan_fixture.h"
#include "library/core/clock.h"
#include "platform/shell/headless_shell.h"

namespace torvel::testing {

// Waits, up to a deadline that only bounds a stuck test, until `done` holds.
inline bool poll_until(const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// An ffmpeg that answers -version and otherwise records its process id as a file in `pids` and
// sleeps for ten minutes, never ending by itself: a shutdown has to end it. Answers its path.
inline fs::path write_sleeping_ffmpeg(const fs::path& dir, const fs::path& pids) {
  fs::create_directories(pids);
  const fs::path fake = dir / "ffmpeg";
  std::ofstream(fake) << "#!/bin/sh\n"
                         "if [ \"$1\" = \"-version\" ]; then echo 'ffmpeg version 5.1'; exit 0; fi\n"
                         "echo > "
                      << pids.string() << "/$$\nexec sleep 600\n";
  fs::permissions(fake, fs::perms::owner_all);
  return fake;
}

// The process ids the fake ffmpeg recorded.
inline std::vector<pid_t> recorded_pids(const fs::path& pids) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator(pids))
    out.push_back(std::stoi(entry.path().filename().string()));
  return out;
}

// Four folders of 1000 tiny JPEGs each below `root`: a scan that lasts a while.
inline void write_photo_folders(const fs::path& root) {
  for (int folder = 0; folder < 4; ++folder) {
    fs::create_directories(root / std::to_string(folder));
    for (int i = 0; i < 1000; ++i)
      std::ofstream(root / std::to_string(folder) / ("p" + std::to_string(i) + ".jpg")) << "\xFF\xD8\xFF\xD9";
  }
}

// A library below `dir` whose two always roots keep a start busy: "clips", holding one video a
// thumbnail job hands to ffmpeg, then "photos" (write_photo_folders).
struct BusyLibrary {
  fs::path lib, clips, photos;
};
inline BusyLibrary write_busy_library(const fs::path& dir) {
  BusyLibrary out{dir / "lib", dir / "clips", dir / "photos"};
  fs::create_directories(out.clips);
  std::ofstream(out.clips / "clip.mkv") << "not really a video";
  write_photo_folders(out.photos);
  fs::create_directories(out.lib);
  std::ofstream(library_paths(out.lib).roots_json) << serialize_roots_manifest(
      {RootSetting{out.clips.string(), RootPolicy::Always}, RootSetting{out.photos.string(), RootPolicy::Always}});
  return out;
}

class LifecycleRun {
 public:
  // With `fixed_pool` the thumbnail pool is two workers and no resource monitor runs.
  explicit LifecycleRun(const fs::path& library_dir, bool fixed_pool = true, Clock* watchdog_clock = nullptr)
      : shell_([this](const std::string& name, const std::string& payload) { log.add(name, payload); }) {
    ::setenv("LUMORA_LIB_DIR", library_dir.c_str(), 1);
    if (fixed_pool) {
      ::setenv("LUMORA_PERF_THUMB_WORKERS", "2", 1);
    } else {
      ::unsetenv("LUMORA_PERF_THUMB_WORKERS");
    }
    RunAppOptions options;
    options.setup.watchdog_clock = watchdog_clock != nullptr ? watchdog_clock : &clock_;
    exit_code_ = std::async(std::launch::async, [this, options] { return run_app(shell_, options); });
  }
  ~LifecycleRun() {
    // A test that failed half-way still ends its run before the shell goes.
    if (exit_code_.valid() && exit_code_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      shell_.request_close("main");
      exit_code_.wait_for(std::chrono::seconds(60));
    }
  }

  HeadlessShell& shell() { return shell_; }
  // The exit code, or nullopt when run_app has not returned by the deadline.
  std::optional<int> exit_code(std::chrono::milliseconds deadline) {
    if (exit_code_.wait_for(deadline) != std::future_status::ready) return std::nullopt;
    return exit_code_.get();
  }
  bool wait_event(const std::string& name) {
    return log.wait_for([&](const RecordedEvent& e) { return e.name == name; });
  }
  // The published AppState. Set-up publishes it only after the worker has started, so a worker's
  // event can be seen first.
  std::shared_ptr<AppState> wait_state() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto state = shell_.managed<AppState>();
    while (!state && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      state = shell_.managed<AppState>();
    }
    return state;
  }
  std::vector<std::string> payloads(const std::string& name) {
    std::vector<std::string> out;
    for (const RecordedEvent& e : log.events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }

  EventLog log;

 private:
  FakeClock clock_;
  HeadlessShell shell_;
  std::future<int> exit_code_;
};

}  // namespace torvel::testing
