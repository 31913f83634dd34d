// The application's lifecycle in-process: start-up on a library directory, the set-up failures
// that end it with 101, and the orderly shutdown's phases, refusals and retry.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/lifecycle/background_states.h"
#include "app/lifecycle/shutdown.h"
#include "app/lifecycle/tests/lifecycle_fixture.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

using namespace torvel::testing;
using namespace std::chrono_literals;

const std::string kStopping = R"({"phase":"stopping","message":null})";
const std::string kSaving = R"({"phase":"saving","message":null})";
const std::string kFinished = R"({"phase":"finished","message":null})";

std::string error_phase() {
  return R"({"phase":"error","message":")" + translate_message(current_locale(), "app.shutdown_failed") + "\"}";
}

TEST(Lifecycle, EmptyLibraryStartsWithBothDatabasesAndTwoQuickClosesShutDownOnce) {
  ScratchDir dir;
  LifecycleRun run(dir.path() / "lib");
  ASSERT_TRUE(run.wait_event("library-changed"));
  EXPECT_TRUE(fs::exists(dir.path() / "lib" / "library.db"));
  EXPECT_TRUE(fs::exists(dir.path() / "lib" / "thumbs.db"));
  EXPECT_EQ(run.shell().invoke_and_wait("shutdown_status").text, R"({"phase":"idle","message":null})");

  run.shell().request_close("main");
  run.shell().request_close("main");
  EXPECT_EQ(run.exit_code(5s), 0);
  EXPECT_EQ(run.payloads("shutdown-progress"), (std::vector<std::string>{kStopping, kSaving, kFinished}));
}

TEST(Lifecycle, AJournalThatCannotBeReadEndsStartUpWith101) {
  struct Case {
    std::string journal;
    std::string line;  // the start of the standard-error line
    bool fixed_pool;   // false: a resource monitor runs and must be stopped again
  };
  const Case cases[] = {
      {R"({"version":2,"roots":[]})", "set-up failed: unsupported one-time scan journal version\n", true},
      {R"({"version":1,"roots":[]} trailing)", "set-up failed: ", true},
      {R"({"version":2,"roots":[]})", "set-up failed: unsupported one-time scan journal version\n", false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    fs::create_directories(dir.path());
    std::ofstream(dir.path() / "once-scans.json") << c.journal;
    ::testing::internal::CaptureStderr();
    LifecycleRun run(dir.path(), c.fixed_pool);
    EXPECT_EQ(run.exit_code(30s), 101) << c.journal;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
  }
}

TEST(Lifecycle, AFailedShutdownStaysOpenRefusesScansAndTheNextCloseFinishes) {
  ScratchDir dir;
  LifecycleRun run(dir.path());
  ASSERT_TRUE(run.wait_event("library-changed"));
  auto state = run.wait_state();
  ASSERT_TRUE(state);
  // A tagging thread that failed, and a stop slot whose lock a failed holder left poisoned: Stop
  // must still reach the worker, or the join below would wait for ever.
  register_background_thread(state->auto_tags->threads,
                             spawn_named("tagging", [] { throw std::runtime_error("model crashed"); }));
  if (auto sender = state->library_worker->sender.lock()) (*sender).poison();

  ::testing::internal::CaptureStderr();
  run.shell().request_close("main");
  ASSERT_TRUE(run.log.wait_for([](const RecordedEvent& e) { return e.name == "shutdown-progress" && e.payload.find("error") != std::string::npos; }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[shutdown] " + translate_message(current_locale(), "autoTags.genericFailure")), std::string::npos)
      << err;
  EXPECT_EQ(run.shell().invoke_and_wait("shutdown_status").text, error_phase());
  EXPECT_EQ(run.exit_code(0ms), std::nullopt);
  EXPECT_FALSE(run.shell().window_state("main")->closed);
  const CommandAnswer refused = run.shell().invoke_and_wait("add_folder", nlohmann::json{{"path", dir.path().string()}});
  EXPECT_EQ(refused.text, translate_message(current_locale(), "app.shutdown_in_progress"));

  run.shell().request_close("main");
  EXPECT_EQ(run.exit_code(5s), 0);
  EXPECT_EQ(run.payloads("shutdown-progress"),
            (std::vector<std::string>{kStopping, kSaving, error_phase(), kStopping, kSaving, kFinished}));
}

TEST(Lifecycle, AShutdownThreadThatCannotStartLeavesTheCloseRetryable) {
  ScratchDir dir;
  LifecycleRun run(dir.path());
  ASSERT_TRUE(run.wait_event("library-changed"));
  ::testing::internal::CaptureStderr();
  run.shell().post_to_main([&] {
    begin_shutdown(run.shell(), [](std::function<void()>) -> Status<std::string> { return Err("no threads left"); });
  });
  run.shell().drain_main();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("no threads left"), std::string::npos);
  EXPECT_EQ(run.payloads("shutdown-progress"), (std::vector<std::string>{kStopping, error_phase()}));
  EXPECT_FALSE(run.wait_state()->shutdown->started.load());

  run.shell().request_close("main");
  EXPECT_EQ(run.exit_code(5s), 0);
}

}  // namespace
}  // namespace torvel
