// A running application on a library directory of its own: a headless shell that records every
// event, the AppState, and the library worker. Tests wait for events, never for time.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/command_dispatch.h"
#include "app/library_worker/worker_startup.h"
#include "app/startup/startup.h"
#include "app/wiring/command_table.h"
#include "library/i18n/i18n.h"
#include "library/options/app_options.h"
#include "platform/shell/headless_shell.h"

namespace torvel::testing {

namespace fs = std::filesystem;

// Runs a whole application in a temporary library and lets a test wait for its events. The shell's
// callback passes each event to this log, which wakes whoever waits in wait_until. AppRun joins
// the shell, the state and the command table, while TempLibrary makes the directories it runs on.
// A test calls start before it expects scans, and clears the log before an action whose events
// could be confused with earlier ones.
class EventLog {
 public:
  void add(const std::string& name, const std::string& payload) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({name, payload});
    }
    changed_.notify_all();
  }
  // Waits until the events so far satisfy `done` (a generous bound only guards against a hang).
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate runs with mutex_ held, so it must use the vector it is given: calling events()
    // or clear() from it would deadlock. It is tested before the first wait too, so events already
    // logged count. The result is false if 60 seconds pass without a match.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return done(events_); });
  }
  // Waits until an event satisfies `match`.
  bool wait_for(const std::function<bool(const RecordedEvent&)>& match) {
    return wait_until([&](const std::vector<RecordedEvent>& events) {
      return std::any_of(events.begin(), events.end(), match);
    });
  }
  std::vector<RecordedEvent> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

// The root must match the payload's text exactly, so a trailing slash makes a difference. The
// error field is not looked at.
inline bool finished_progress(const RecordedEvent& e, const std::string& root) {
  if (e.name != "scan-progress") return false;
  const auto payload = nlohmann::json::parse(e.payload);
  return payload["finished"] == true && payload["root"] == root;
}

// One application run on `dir`. Destroying it stops the worker, as the shutdown would.
class AppRun {
 public:
  explicit AppRun(const fs::path& dir)
      : shell_([this](const std::string& name, const std::string& payload) { log.add(name, payload); }) {
    StartupInputs inputs;
    inputs.library_dir = dir;
    inputs.paths = library_paths(dir);
    inputs.options = default_app_options();
    state = build_app_state(inputs, &shell_, [](const char*) { return false; });
    shell_.manage(state);
    shell_.set_command_handler([this](CommandRequest& request) { return dispatch_command(shell_, request); });
  }
  // Runs before the members are destroyed, so events sent while the worker stops still find the
  // shell and the log.
  ~AppRun() { (void)stop_library_worker(*state); }

  Status<std::string> start(LibraryWorkerOptions options = {}) {
    return start_library_worker(*state, std::move(options));
  }
  CommandAnswer invoke(const std::string& name, nlohmann::json args) {
    return shell_.invoke_and_wait(name, std::move(args));
  }

  // Declared before shell_, whose callback writes to it, so it is built first and destroyed last
  // of the two.
  EventLog log;
  std::shared_ptr<AppState> state;

 private:
  HeadlessShell shell_;
};

class TempLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests compare English texts, such as "The app is preparing to close."
    ASSERT_TRUE(set_locale("en"));
    // The process id and test name keep tests running at the same time apart.
    dir_ = fs::temp_directory_path() / ("torvel-worker-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "lib");
    fs::create_directories(dir_ / "photos" / "sub");
    std::ofstream(dir_ / "photos" / "a.jpg", std::ios::binary) << "\xFF\xD8\xFF\xD9";
  }
  // Deletes the library directory, so a fixture that holds an AppRun must reset it before calling
  // this.
  void TearDown() override {
    set_locale("ja");
    fs::remove_all(dir_);
  }
  fs::path lib() const { return dir_ / "lib"; }
  fs::path photos() const { return dir_ / "photos"; }
  fs::path dir_;
};

}  // namespace torvel::testing
