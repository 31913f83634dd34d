// The application's lifecycle in-process: start-up on a library directory, the set-up failures
// that end it with 101, the orderly shutdown's phases, refusals and retry, and the end of the
// lifecycle's own threads before run_app returns.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/auto_tags/auto_tag_state.h"
#include "app/background_threads.h"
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

// A fake clock that moves only once let go: until then its sleeps return without time passing
// (pausing a little so the watchdog does not spin a core), and the watchdog's 8 s never end.
class HeldClock final : public Clock {
 public:
  Instant now() const override { return fake.now(); }
  WallTime wall_now() const override { return fake.wall_now(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    sleeps.fetch_add(1);
    if (moving.load()) {
      fake.sleep_for(d);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  FakeClock fake;
  std::atomic<bool> moving{false};
  std::atomic<int> sleeps{0};
};

std::string error_phase() {
  return R"({"phase":"error","message":")" + translate_message(current_locale(), "app.shutdown_failed") + "\"}";
}

// The status text the set-up step leaves (the tagging model's state) is translated when asked
// for: in the language switched to after start-up, or in the language the page asks with.
TEST(Lifecycle, StatusTextsFollowTheLanguageChosenAfterStartUp) {
  const std::uint8_t saved = locale_flag.load();
  ScratchDir dir;
  LifecycleRun run(dir.path() / "lib");
  ASSERT_TRUE(run.wait_event("library-changed"));
  const auto message = [&](nlohmann::json args = nlohmann::json()) {
    const auto answer =
        nlohmann::json::parse(run.shell().invoke_and_wait("auto_tag_status", std::move(args)).text);
    return answer.at("message").get<std::string>();
  };
  EXPECT_EQ(message(), translate_message("ja", "autoTags.modelRequired"));
  ASSERT_TRUE(set_locale("en"));  // what a saved language change does
  EXPECT_EQ(message(), translate_message("en", "autoTags.modelRequired"));
  EXPECT_EQ(message({{"locale", "ja"}}), translate_message("ja", "autoTags.modelRequired"));
  EXPECT_EQ(message({{"locale", "fr"}}), translate_message("en", "autoTags.modelRequired"));
  locale_flag.store(saved);
  run.shell().request_close("main");
  EXPECT_EQ(run.exit_code(std::chrono::seconds(60)), 0);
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
  EXPECT_EQ(run.exit_code(60s), 0);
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
    EXPECT_EQ(run.exit_code(60s), 101) << c.journal;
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
  ASSERT_TRUE(run.log.wait_for([](const RecordedEvent& e) {
    return e.name == "shutdown-progress" && e.payload.find("error") != std::string::npos;
  }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[shutdown] " + translate_message(current_locale(), "autoTags.genericFailure")),
            std::string::npos)
      << err;
  EXPECT_EQ(run.shell().invoke_and_wait("shutdown_status").text, error_phase());
  EXPECT_EQ(run.exit_code(0ms), std::nullopt);
  EXPECT_FALSE(run.shell().window_state("main")->closed);
  const CommandAnswer refused =
      run.shell().invoke_and_wait("add_folder", nlohmann::json{{"path", dir.path().string()}});
  EXPECT_EQ(refused.text, translate_message(current_locale(), "app.shutdown_in_progress"));

  run.shell().request_close("main");
  EXPECT_EQ(run.exit_code(60s), 0);
  EXPECT_EQ(run.payloads("shutdown-progress"),
            (std::vector<std::string>{kStopping, kSaving, error_phase(), kStopping, kSaving, kFinished}));
}

TEST(Lifecycle, AShutdownThreadThatCannotStartLeavesTheCloseRetryable) {
  ScratchDir dir;
  LifecycleRun run(dir.path());
  ASSERT_TRUE(run.wait_event("library-changed"));
  ::testing::internal::CaptureStderr();
  run.shell().post_to_main([&] {
    begin_shutdown(run.shell(),
                   [](Shell&, std::function<void()>) -> Status<std::string> { return Err("no threads left"); });
  });
  run.shell().drain_main();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("no threads left"), std::string::npos);
  EXPECT_EQ(run.payloads("shutdown-progress"), (std::vector<std::string>{kStopping, error_phase()}));
  EXPECT_FALSE(run.wait_state()->shutdown->started.load());

  run.shell().request_close("main");
  EXPECT_EQ(run.exit_code(60s), 0);
}

TEST(Lifecycle, RunAppReturnsWithTheWatchdogAndTheShutdownThreadEndedSoTheShellCanGo) {
  struct Case {
    std::string name;
    bool let_clock_go;  // false: the watchdog is still in its 8 s; true: it retries a failing reveal
  };
  for (const Case& c : {Case{"waiting", false}, Case{"retrying", true}}) {
    ScratchDir dir;
    HeldClock clock;
    ::testing::internal::CaptureStderr();
    std::optional<LifecycleRun> run(std::in_place, dir.path(), true, &clock);
    run->shell().fail_window_op("main", WindowOp::Show, "no display", -1);
    std::atomic<int> window_ops{0};
    run->shell().set_window_op_observer(
        [&](const std::string&, WindowOp, const tl::expected<void, std::string>&) { window_ops.fetch_add(1); });
    ASSERT_TRUE(run->wait_event("library-changed")) << c.name;
    std::weak_ptr<AppState> state = run->wait_state();
    std::weak_ptr<StartupRevealState> reveal = run->shell().managed<StartupRevealState>();
    ASSERT_FALSE(reveal.expired()) << c.name;
    if (c.let_clock_go) {
      clock.moving.store(true);
      ASSERT_TRUE(poll_until([&] { return window_ops.load() > 3; })) << c.name;
    } else {
      ASSERT_TRUE(poll_until([&] { return clock.sleeps.load() > 0; })) << c.name;
    }

    run->shell().request_close("main");
    EXPECT_EQ(run->exit_code(60s), 0) << c.name;
    const int ops_at_return = window_ops.load();
    EXPECT_FALSE(run->shell().window_state("splash")->closed) << c.name;
    run.reset();
    (void)::testing::internal::GetCapturedStderr();
    // Only the shell and the two threads held these.
    EXPECT_TRUE(reveal.expired()) << c.name;
    EXPECT_TRUE(state.expired()) << c.name;
    EXPECT_EQ(window_ops.load(), ops_at_return) << c.name;
  }
}

}  // namespace
}  // namespace torvel
