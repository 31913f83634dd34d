// config, report and set_interactive_throttle, through the dispatcher as the page calls them.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "app/commands/command_dispatch.h"
#include "app/lifecycle/tests/lifecycle_fixture.h"
#include "app/startup/startup.h"
#include "app/thumbnails/thumbnail_service.h"
#include "app/wiring/command_table.h"
#include "indexer/roots/roots_manifest.h"
#include "indexer/thumbnails/thumbnail_builder.h"
#include "library/catalog/root_setting.h"

namespace torvel {
namespace {

using namespace torvel::testing;

// Runs three page commands against an application state built in-process, without run_app. The rig
// builds that state on a headless shell, hands it to the shell and routes each request to
// dispatch_command. A test then compares the answer's text, where a failure carries the prefix
// "error: ". The rig and the shell share one state object, so a test can change it between calls
// and the next command works on the change.
struct CommandRig {
  explicit CommandRig(const fs::path& library_dir, bool throttle = false) {
    StartupInputs inputs;
    inputs.library_dir = library_dir;
    inputs.paths = library_paths(library_dir);
    inputs.options = default_app_options();
    // The lookup is answered here rather than from the process environment, so the bench and
    // throttle settings are the same on every machine.
    state = build_app_state(inputs, &shell, [&](const char* name) {
      return std::string(name) == "LUMORA_BENCH" ||
             (throttle && std::string(name) == "LUMORA_PERF_INTERACTIVE_WORKERS");
    });
    shell.manage(state);
    // The handler captures this, so a rig must stay where it was constructed.
    shell.set_command_handler([this](CommandRequest& r) { return dispatch_command(shell, r); });
  }
  std::string call(const std::string& name, nlohmann::json args = nlohmann::json()) {
    CommandAnswer a = shell.invoke_and_wait(name, std::move(args));
    return a.kind == CommandAnswer::Kind::Failure ? "error: " + a.text : a.text;
  }
  HeadlessShell shell;
  std::shared_ptr<AppState> state;
};

TEST(AppCommands, ConfigListsEveryRootWhateverItsPolicyAndNoneWhenUnreadable) {
  ScratchDir dir;
  // The temporary stream closes at the end of the statement, so the manifest is on disk before the
  // rig is built. The order /b, /a, /c differs from the sorted answer expected below.
  std::ofstream(library_paths(dir.path()).roots_json)
      << serialize_roots_manifest({RootSetting{"/b", RootPolicy::Once}, RootSetting{"/a", RootPolicy::Excluded},
                                   RootSetting{"/c", RootPolicy::Always}});
  CommandRig rig(dir.path());
  EXPECT_EQ(rig.call("config"), R"({"bench":true,"interactive_throttle":false,"roots":["/a","/b","/c"]})");

  std::ofstream(dir.path() / "file") << "a library directory that is a file";
  CommandRig unreadable(dir.path() / "file");
  EXPECT_EQ(unreadable.call("config"), R"({"bench":true,"interactive_throttle":false,"roots":[]})");
}

TEST(AppCommands, ReportWritesStandardErrorFirstAndAppendsOnlyWhereTheResultsFolderIs) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "bench" / "data");
  fs::create_directories(dir.path() / "run" / "here");
  const fs::path before = fs::current_path();
  CommandRig rig(dir.path());

  // The results folder is found relative to the working directory: from run/here, ../../bench/data
  // is the folder created above.
  fs::current_path(dir.path() / "run" / "here");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(rig.call("report", {{"text", "{\"fps\":60}"}}), "null");
  EXPECT_EQ(rig.call("report", {{"text", "second"}}), "null");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[report] {\"fps\":60}\n[report] second\n");
  std::ifstream results(dir.path() / "bench" / "data" / "scroll-results.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(results), {}), "{\"fps\":60}\nsecond\n");

  // From a folder whose ../../bench/data is missing only the standard-error line is written.
  const fs::path missing = dir.path().parent_path() / "bench" / "data";
  ASSERT_FALSE(fs::exists(missing));
  // One level higher, ../../bench/data points beside the scratch directory, at the path just
  // checked to be absent.
  fs::current_path(dir.path() / "run");
  EXPECT_EQ(rig.call("report", {{"text", "lost"}}), "null");
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  fs::current_path(before);
  EXPECT_FALSE(fs::exists(missing));
  std::ifstream again(dir.path() / "bench" / "data" / "scroll-results.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "{\"fps\":60}\nsecond\n");
}

TEST(AppCommands, InteractiveThrottleCapsTheWorkerLimitAtTwelveWhileActive) {
  ScratchDir dir;
  CommandRig disabled(dir.path());
  EXPECT_EQ(disabled.call("set_interactive_throttle", {{"active", true}}),
            "error: interactive throttle is disabled");

  CommandRig rig(dir.path(), true);
  auto service = std::make_shared<ThumbnailService>();
  service->builder = make_thumbnail_builder(library_paths(dir.path()), 16, 16, VideoServices{});
  service->pool_size = 16;
  service->memory_worker_limit->store(16);
  rig.state->thumbnails = service;
  struct Step {
    std::uint64_t memory_limit;
    bool active;
    std::uint64_t expected;
  };
  // While active the limit is min(memory limit, 12): 16 gives 12, but 5 stays 5. The second step
  // also shows that switching off lifts the cap the first one set.
  const Step steps[] = {{16, true, 12}, {16, false, 16}, {5, true, 5}, {5, false, 5}};
  for (const Step& s : steps) {
    service->memory_worker_limit->store(s.memory_limit);
    EXPECT_EQ(rig.call("set_interactive_throttle", {{"active", s.active}}), "null");
    EXPECT_EQ(thumbnail_worker_limit(*service->builder), s.expected) << s.memory_limit << " " << s.active;
    EXPECT_EQ(service->interactive_active->load(), s.active);
  }
  // The temporary guard is released at the end of the statement, so the command can take the lock
  // and finds it poisoned. This comes last because the steps above need the lock unpoisoned.
  service->throttle_lock->lock_ignoring_poison().poison();
  EXPECT_EQ(rig.call("set_interactive_throttle", {{"active", true}}),
            "error: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace torvel
