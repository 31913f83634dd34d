// The preparation against a fake interpreter (fake_python.py, pointed at by LUMORA_AUTO_TAG_PYTHON)
// and the fake worker in prepare mode: discovery, the environment steps and their markers, the
// stage texts, the checks of the final reply, and a stop during a step.
#include "indexer/auto_tags/auto_tag_setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "indexer/auto_tags/python_worker.h"
#include "indexer/auto_tags/tests/tagging_fixture.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::gone_soon;
using testing::read_text;
using testing::write_text;

// The fixed opening of a marker. The first-run test uses it only for its length, to check how much
// text follows it.
const std::string kMarker = std::string("revision=") + kAutoTagModelRevision + "\nrequirements=";

// Each test gets its own fake interpreter, reached through the environment variable. The script's
// folder also holds the behaviour file it is given and the log of its calls, so tests steer and
// observe a run through files, not through the setup code.
class AutoTagSetup : public testing::TaggingFixture<> {
 protected:
  void SetUp() override {
    TaggingFixture::SetUp();
    interpreter_ = dir_ / "bin" / "fake-python";
    testing::install_script("fake_python.py", interpreter_);
    ::setenv("LUMORA_AUTO_TAG_PYTHON", interpreter_.c_str(), 1);
    ::setenv("HF_HUB_OFFLINE", "1", 1);  // the preparing worker must not see it
  }
  // Environment variables belong to the whole process, so both are removed or later tests in this
  // program would inherit them. This also clears the value a test set in place of the fixture's.
  void TearDown() override {
    ::unsetenv("LUMORA_AUTO_TAG_PYTHON");
    ::unsetenv("HF_HUB_OFFLINE");
  }

  void script_python(const json& behaviour) {
    write_text(interpreter_.parent_path() / "fake_python.json", behaviour.dump());
  }

  // The calls the fake interpreter saw, each its argument list; cleared after reading.
  std::vector<json> calls() {
    // The version probe, the venv and pip steps and the worker launch all land in this one log,
    // one JSON array per line. Because the log is removed after reading, a count covers only the
    // runs since the previous call.
    const std::filesystem::path log = interpreter_.parent_path() / "calls.log";
    std::vector<json> out;
    std::istringstream lines(read_text(log));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    std::filesystem::remove(log);
    return out;
  }

  // Computed from requirements.txt as it stands at the moment of the call, so after a test edits
  // that file this gives the new marker, not the one from the start of the test.
  std::string expected_marker() const {
    return auto_tag_readiness_text(read_text(beside_worker("requirements.txt")));
  }

  // An environment that the marker says is ready, with the real interpreter in it.
  void ready_environment() {
    // Both parts are needed: a matching marker makes the run skip the probe, venv and pip steps,
    // and the linked interpreter is then what the worker is started with.
    link_real_interpreter();
    write_text(files().environment_marker, expected_marker());
  }

  std::filesystem::path interpreter_;
};

TEST_F(AutoTagSetup, CandidatesAreTheVariableAloneOrTheVersionedInterpretersInOrder) {
  EXPECT_EQ(python_candidates(std::string("/opt/py")), (std::vector<PythonCandidate>{{"/opt/py", {}}}));
  // A variable that is set but empty still counts as the only candidate. Only an absent one
  // (nullopt) brings in the list of interpreter names.
  EXPECT_EQ(python_candidates(std::string()), (std::vector<PythonCandidate>{{"", {}}}));
  std::vector<std::string> programs;
  for (const PythonCandidate& c : python_candidates(std::nullopt)) programs.push_back(c.program);
  EXPECT_EQ(programs, (std::vector<std::string>{"python3.12", "python3.13", "python3.11", "python3.10", "python3",
                                                "python"}));
}

TEST_F(AutoTagSetup, AFirstRunBuildsTheEnvironmentPreparesTheModelAndWritesBothMarkers) {
  // The flag is shared by the whole test program, so exchange keeps the earlier value to be put
  // back after the run.
  const std::uint8_t saved = locale_flag.exchange(kLocaleEn);
  ASSERT_TRUE(run_auto_tag_setup(*tags_)) << read_text(files().worker_log);
  locale_flag.store(saved);

  const std::string runtime = files().runtime.string();
  const std::string venv_python = files().interpreter.string();
  const auto seen = calls();
  // An assertion, because the lines below index up to seen[4]. The order matters as well: probe,
  // venv, pip upgrade, requirements, then the preparing worker, each relying on what the one
  // before it left.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0][0], "-c");
  EXPECT_EQ(seen[1], (json{"-m", "venv", runtime}));
  EXPECT_EQ(seen[2], (json{"-m", "pip", "install", "--upgrade", "pip"}));
  EXPECT_EQ(seen[3], (json{"-m", "pip", "install", "-r", beside_worker("requirements.txt").string()}));
  EXPECT_EQ(seen[4], (json{tags_->worker_script.string(), "prepare", "--model-dir", files().model.string()}));
  // Both streams of a step go into its log.
  EXPECT_EQ(read_text(files().dir / "python-pip.log"), "pip install --upgrade pip\npip diagnostics\n");
  EXPECT_EQ(read_text(files().dir / "python-venv.log"), "created " + runtime + "\n");

  // The expected text comes from the same function the setup header offers, so comparing the file
  // with it cannot show a wrong shape. The length check does that separately: the fixed opening
  // plus 17 characters.
  const std::string marker = expected_marker();
  EXPECT_EQ(marker.size(), kMarker.size() + 17);
  EXPECT_EQ(read_text(files().environment_marker), marker);
  // The model marker is the environment marker's text with a device line added, and the device is
  // the one the worker reported.
  EXPECT_EQ(read_text(files().model_marker), marker + "device=fake-cpu\n");
  // A null means that the worker did not have the variable. SetUp exported HF_HUB_OFFLINE as 1, so
  // the null here shows that the launch removes it instead of passing it on.
  EXPECT_EQ(json::parse(read_text(beside_worker("worker-env.json"))), (json{{"HF_HUB_OFFLINE", nullptr},
                                                                            {"TRANSFORMERS_OFFLINE", nullptr},
                                                                            {"PYTHONUTF8", "1"},
                                                                            {"HF_HUB_DISABLE_TELEMETRY", "1"}}));
  // This copies the status, so the lock is released at the end of the statement and the checks
  // below work on one consistent state.
  const AutoTagRunStatus status = *tags_->status.lock_ignoring_poison();
  EXPECT_EQ(status.device, "fake-cpu");
  ASSERT_TRUE(status.message);
  EXPECT_EQ(status.message->in("en"), "Checking image and tag inference");  // the last stage's text
  EXPECT_FALSE(tags_->python_worker.lock_ignoring_poison()->has_value());

  // A ready environment is not built again; the model is prepared on every run.
  std::filesystem::remove_all(files().model);
  // The earlier calls() emptied the log, so the single call counted next is the worker's. The
  // model folder was just deleted, so the file found afterwards must come from this run.
  ASSERT_TRUE(run_auto_tag_setup(*tags_));
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(files().model / "model.safetensors"));

  // One changed byte of requirements.txt builds it again, over the existing runtime folder.
  write_text(beside_worker("requirements.txt"), "numpy==1.26.5\n");
  ASSERT_TRUE(run_auto_tag_setup(*tags_));
  EXPECT_EQ(calls().size(), 5u);
  EXPECT_EQ(read_text(files().environment_marker), expected_marker());

  // The list is read even when the environment is already built, since the marker to compare with
  // is derived from it. The failure text ends with the system's own message.
  std::filesystem::remove(beside_worker("requirements.txt"));
  auto missing = run_auto_tag_setup(*tags_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "auto_tag_dependency_list_read_failed: No such file or directory");
}

struct DiscoveryCase {
  const char* name;
  json behaviour;
  std::string failure;
};

TEST_F(AutoTagSetup, DiscoveryAcceptsOnlyASupportedVersionText) {
  // An accepted interpreter goes on to the environment steps; the failing pip step shows it.
  const std::string pip_failed =
      "Python environment setup failed. See log: " + (files().dir / "python-pip.log").string();
  // Makes the pip upgrade, the first pip call, exit with 1, so an accepted interpreter fails at a
  // known place and the worker is never reached.
  const json pip_fails = {{"upgrade", 1}};
  // Line endings around the version are dropped: "3.12\r\n" is accepted and "3.15\n" is reported
  // as 3.15. Any other extra text is refused, so "Python 3.12" fails although 3.12 is supported. A
  // probe that exits with 1 counts as no interpreter, whatever version it printed.
  const std::vector<DiscoveryCase> cases = {
      {"3.9", {{"version", "3.9"}}, "auto-tag-error:python_unsupported:3.9"},
      {"3.15", {{"version", "3.15\n"}}, "auto-tag-error:python_unsupported:3.15"},
      {"Python 3.12", {{"version", "Python 3.12"}}, "auto-tag-error:python_unsupported:Python 3.12"},
      {"probe fails", {{"version", "3.12"}, {"probe_exit", 1}}, "auto-tag-error:python_missing"},
      {"3.12 CRLF", {{"version", "3.12\r\n"}, {"pip_exit", pip_fails}}, pip_failed},
      {"3.14", {{"version", "3.14"}, {"pip_exit", pip_fails}}, pip_failed},
  };
  for (const DiscoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    script_python(c.behaviour);
    auto run = run_auto_tag_setup(*tags_);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), c.failure);
    // No marker may remain after a failure, or the next run would take a half-built environment
    // for a ready one. It also means each case here starts with discovery again.
    EXPECT_FALSE(std::filesystem::exists(files().environment_marker));
  }
  // A variable naming a program that does not start is the only candidate tried.
  ::setenv("LUMORA_AUTO_TAG_PYTHON", (dir_ / "no-such-python").c_str(), 1);
  auto run = run_auto_tag_setup(*tags_);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "auto-tag-error:python_missing");

  // The variable still names a program that does not exist, yet the error is about the worker
  // script, so the script is checked before any interpreter is tried.
  std::filesystem::remove(tags_->worker_script);
  run = run_auto_tag_setup(*tags_);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "auto-tag-error:worker_missing:" + tags_->worker_script.string());
}

// The lines are what the fake worker prints, in order, before it ends with exit_code. The last one
// need not be a final reply.
struct ReplyCase {
  const char* name;
  std::vector<std::string> lines;
  int exit_code;
  std::string failure;  // empty: success
};

TEST_F(AutoTagSetup, ThePreparingWorkersFinalReplyAndExitDecide) {
  ready_environment();
  const std::string rev = kAutoTagModelRevision;
  const std::string log = files().worker_log.string();
  // The extra text goes in just before the closing brace, so it must be empty or begin with a
  // comma.
  const auto prepared = [&](const std::string& extra) {
    return R"({"type":"prepared","revision":")" + rev + R"(","image_dimensions":768)" + extra + "}";
  };
  // The dimensions must be a JSON integer: 768.0 and "768" both fail. The revision is compared
  // with regard to case. A message in the reply decides the failure code even when the type is
  // "prepared", and a non-zero exit fails the run even after a valid reply.
  const std::vector<ReplyCase> cases = {
      {"dimensions as a float",
       {R"({"type":"prepared","revision":")" + rev + R"(","image_dimensions":768.0})"},
       0,
       "auto-tag-error:smoke_test_invalid"},
      {"dimensions as a text",
       {R"({"type":"prepared","revision":")" + rev + R"(","image_dimensions":"768"})"},
       0,
       "auto-tag-error:smoke_test_invalid"},
      {"revision in capitals",
       {R"({"type":"prepared","revision":"914F7F89142E33E77833254D9C9B90C3CEF7303B","image_dimensions":768})"},
       0,
       "auto-tag-error:smoke_test_invalid"},
      {"no type",
       {R"({"revision":")" + rev + R"(","image_dimensions":768})"},
       0,
       "auto-tag-error:smoke_test_invalid"},
      {"prepared with a message", {prepared(R"(,"message":"out of memory")")}, 0, "auto-tag-error:memory"},
      {"error reply",
       {R"({"type":"stage","stage":"download"})", R"({"type":"error","message":"HTTP 403 gated"})"},
       0,
       "auto-tag-error:access_denied"},
      {"error without a message", {R"({"type":"error"})"}, 0, "auto-tag-error:generic"},
      {"exit 1 after a valid reply", {prepared("")}, 1, "model_setup_process_failed. Log: " + log},
      {"a line that is not JSON", {"Downloading shards: 100%"}, 0, "python_worker_response_not_json. Log: " + log},
      {"an empty line", {""}, 0, "python_worker_response_not_json. Log: " + log},
      {"no final reply", {R"({"type":"stage","stage":"download"})"}, 0, "python_worker_unexpected_exit"},
      {"no device", {R"({"type":"stage"})", prepared("")}, 0, ""},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed before each case, so that a marker found afterwards was written by this run. The
    // environment marker stays, so only the worker part is repeated.
    std::filesystem::remove(files().model_marker);
    script_worker({{"prepare_lines", c.lines}, {"prepare_exit", c.exit_code}});
    auto run = run_auto_tag_setup(*tags_);
    stop_worker_process(*tags_);  // the setup thread's clean-up after a failure
    if (c.failure.empty()) {
      ASSERT_TRUE(run) << run.error();
      // When the reply names no device, both the marker and the status fall back to "cpu".
      EXPECT_EQ(read_text(files().model_marker), expected_marker() + "device=cpu\n");
      EXPECT_EQ(tags_->status.lock_ignoring_poison()->device, "cpu");
    } else {
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error(), c.failure);
      EXPECT_FALSE(std::filesystem::exists(files().model_marker));
    }
  }
}

TEST_F(AutoTagSetup, StagesSetTheStatusTextAsTheyArrive) {
  ready_environment();
  const std::uint8_t saved = locale_flag.exchange(kLocaleEn);
  // A stage name without a text of its own, such as "unpack", gives the general setup text. A
  // stage that is not a string, such as 7, leaves the text about downloading and checking.
  const std::vector<std::pair<std::string, std::string>> stages = {
      {R"({"type":"stage","stage":"download"})", "Downloading EmbeddingGemma 2 (about 1.5 GB)"},
      {R"({"type":"stage","stage":"unpack"})", "Setting up EmbeddingGemma 2"},
      {R"({"type":"stage","stage":7})", "Downloading EmbeddingGemma 2 and checking image inference"},
  };
  for (const auto& [line, text] : stages) {
    SCOPED_TRACE(line);
    // The error reply directly after the stage line ends the run there, so the stage's text is the
    // last one the status received.
    script_worker({{"prepare_lines", {line, R"({"type":"error","message":"x"})"}}});
    ASSERT_FALSE(run_auto_tag_setup(*tags_));
    stop_worker_process(*tags_);
    EXPECT_EQ(tags_->status.lock_ignoring_poison()->message, text);
  }
  locale_flag.store(saved);
}

TEST_F(AutoTagSetup, AStopDuringAStepKillsItAndEndsTheRun) {
  script_python({{"pip_sleep", 600}});
  // Written only by the setup thread and read only after the join, so it needs no lock.
  Status<> result = Ok();
  std::thread setup([&] { result = run_auto_tag_setup(*tags_); });
  // Wait (bounded) until pip runs in the slot.
  std::optional<pid_t> pip;
  // The slot held the venv step's process earlier. Waiting for pip's log to exist as well makes
  // sure that the pid taken is pip's.
  for (const auto end = std::chrono::steady_clock::now() + 60s; !pip && std::chrono::steady_clock::now() < end;) {
    if (std::filesystem::exists(files().dir / "python-pip.log")) pip = slot_pid();
    if (!pip) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(pip);
  // The flag is set before the kill. A kill alone ends only the process now in the slot and would
  // look to the run like an ordinary pip failure.
  tags_->stop_requested.store(true);
  {
    // The block releases the slot's lock before the join. The setup thread needs the slot to clear
    // it, so holding the lock across the join could leave both threads waiting.
    auto slot = tags_->python_worker.lock();
    kill_python_worker_tree(**slot);
  }
  setup.join();
  ASSERT_FALSE(result);
  // The step sees the stop, or, when the kill lands between its look at the flag and its look at
  // the process, the killed pip's exit; the setup thread shows either as stopped.
  const std::string pip_killed =
      "Python environment setup failed. See log: " + (files().dir / "python-pip.log").string();
  EXPECT_TRUE(result.error() == "setup_cancelled" || result.error() == pip_killed) << result.error();
  EXPECT_TRUE(gone_soon(*pip));
  EXPECT_FALSE(slot_pid());
  EXPECT_FALSE(std::filesystem::exists(files().environment_marker));
}

TEST_F(AutoTagSetup, AHangingVersionProbeIsBoundedAndStoppable) {
  // A "python" that never answers: the probe's limit ends it as a candidate that did not run.
  const std::filesystem::path probing = dir_ / "probing";
  // The touched file tells the test that the probe has started. With exec the sleep takes the
  // shell's place, so ending the probe's process ends the sleep too, with no child left over.
  write_text(interpreter_, "#!/bin/sh\ntouch '" + probing.string() + "'\nexec sleep 600\n");
  tags_->limits.version_probe = 1s;
  auto run = run_auto_tag_setup(*tags_);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "auto-tag-error:python_missing");

  // A stop while the probe hangs.
  std::filesystem::remove(probing);
  // The limit is now as long as the sleep, so only the stop can end this probe in reasonable time.
  // The file was removed first, so its return means that the second probe is running.
  tags_->limits.version_probe = 600s;
  Status<> result = Ok();
  std::thread setup([&] { result = run_auto_tag_setup(*tags_); });
  for (const auto end = std::chrono::steady_clock::now() + 60s;
       !std::filesystem::exists(probing) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(10ms);
  // An expectation, not an assertion: the test must go on to the stop and the join, since
  // destroying a thread that is still joinable ends the whole program.
  EXPECT_TRUE(std::filesystem::exists(probing));
  // Only the flag is set and nothing is killed from here, so the run itself has to notice the stop
  // while it waits for the probe.
  tags_->stop_requested.store(true);
  setup.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "setup_cancelled");
}

}  // namespace
}  // namespace torvel
