// The worker process and its line protocol against the fake worker: launch and exchange in scan
// mode, the framing, and the faults a worker can show (a crash, a hang, garbage, a grandchild),
// each ending with its failure text and no process left behind.
#include "indexer/auto_tags/python_worker.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include "indexer/auto_tags/tests/tagging_fixture.h"
#include "platform/process/process_group.h"

namespace torvel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::gone_soon;
using testing::read_text;
using testing::running;

class PythonWorker : public testing::TaggingFixture<> {
 protected:
  void SetUp() override {
    TaggingFixture::SetUp();
    link_real_interpreter();
  }

  // A scan-mode worker that has sent its ready message.
  std::pair<WorkerConnection, json> launch_ready() {
    auto connection = launch_python_worker(*tags_, WorkerMode::Scan, kScanWorkerTexts);
    if (!connection) throw std::runtime_error("launch: " + connection.error());
    auto ready = receive_worker_message(*tags_, connection->messages, 60s);
    if (!ready) throw std::runtime_error("ready: " + ready.error());
    return {std::move(*connection), std::move(*ready)};
  }
};

TEST_F(PythonWorker, AScanWorkerAnswersRequestsAndExitsAfterItsStop) {
  auto [worker, ready] = launch_ready();
  EXPECT_EQ(ready["type"], "ready");
  EXPECT_EQ(ready["revision"], kAutoTagModelRevision);
  ASSERT_TRUE(slot_pid());

  // Members go out in ascending order of their keys, whatever order the request was built in.
  json request = json::object();
  request["type"] = "image";
  request["path"] = "/tmp/preview-1-0.jpg";
  ASSERT_TRUE(send_worker_request(*worker.requests, request));
  auto reply = receive_worker_message(*tags_, worker.messages, 60s);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["type"], "image");
  EXPECT_EQ((*reply)["embedding"].size(), 768u);

  ASSERT_TRUE(send_worker_request(*worker.requests, json{{"type", "query"}, {"query", "犬 と 猫"}}));
  reply = receive_worker_message(*tags_, worker.messages, 60s);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["type"], "query_embedding");

  ASSERT_TRUE(send_worker_request(*worker.requests, json{{"type", "shutdown"}}));
  reply = receive_worker_message(*tags_, worker.messages, 60s);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["type"], "stopped");
  EXPECT_EQ(wait_for_worker_exit(*tags_, 60s), std::make_pair(true, 0));
  EXPECT_FALSE(slot_pid());

  EXPECT_EQ(read_text(beside_worker("requests.log")),
            "{\"path\":\"/tmp/preview-1-0.jpg\",\"type\":\"image\"}\n"
            "{\"query\":\"犬 と 猫\",\"type\":\"query\"}\n"
            "{\"type\":\"shutdown\"}\n");
  EXPECT_EQ(json::parse(read_text(beside_worker("worker-env.json"))), (json{{"HF_HUB_OFFLINE", "1"},
                                                                            {"TRANSFORMERS_OFFLINE", "1"},
                                                                            {"PYTHONUTF8", "1"},
                                                                            {"HF_HUB_DISABLE_TELEMETRY", "1"}}));
  // The worker's diagnostics reach worker.log.
  EXPECT_EQ(read_text(files().worker_log).rfind("fake worker started: ", 0), 0u);
}

TEST_F(PythonWorker, OneLineMustHoldExactlyOneJsonValue) {
  for (const char* good : {"{\"type\":\"ready\"}\n", "  {\"a\":1}\r\n", "{\"a\":[0,1.5]}"}) {
    EXPECT_TRUE(parse_worker_line(good)) << good;
  }
  for (const char* bad : {"{\"a\":1} {\"b\":2}\n", "{\"a\":\n", "loading weights...\n", "\n", "{\"a\":1}x\n",
                          "{\"a\":\"\xff\"}\n"}) {
    EXPECT_FALSE(parse_worker_line(bad)) << bad;
  }
}

struct FaultCase {
  const char* name;
  json behaviour;
  json request;
  std::vector<std::string> lines_first;  // the types of the lines delivered before the failure
  std::string failure;
};

TEST_F(PythonWorker, FaultsEndWithTheirTextAndLeaveNoProcessBehind) {
  const json image = {{"type", "image"}, {"path", "/tmp/p.jpg"}};
  const std::vector<FaultCase> cases = {
      {"crash mid-request", {{"on", {{"image", "crash"}}}}, image, {}, "python_worker_unexpected_exit"},
      {"crash after two lines",
       {{"on", {{"image", "crash_after_two_lines"}}}},
       image,
       {"stage", "stage"},
       "python_worker_unexpected_exit"},
      {"garbage line", {{"on", {{"image", "garbage"}}}}, image, {}, "python_worker_invalid_json_response"},
      {"hang past the limit",
       {{"on", {{"image", "hang"}}}, {"grandchild", true}},
       image,
       {},
       "model_response_timeout_5m"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A short limit only for the worker that hangs: the others fail on what they do, however slowly.
    tags_->limits.reply = c.failure == "model_response_timeout_5m" ? 1s : 60s;
    script_worker(c.behaviour);
    auto [worker, ready] = launch_ready();
    const pid_t pid = *slot_pid();
    ASSERT_TRUE(send_worker_request(*worker.requests, c.request));
    for (const std::string& type : c.lines_first) {
      auto line = receive_worker_message(*tags_, worker.messages, tags_->limits.reply);
      ASSERT_TRUE(line) << line.error();
      EXPECT_EQ((*line)["type"], type);
    }
    auto reply = receive_worker_message(*tags_, worker.messages, tags_->limits.reply);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.failure);
    // What every user of a worker does on its failure paths.
    stop_worker_process(*tags_);
    EXPECT_FALSE(slot_pid());
    EXPECT_TRUE(gone_soon(pid));
    if (ready.contains("grandchild")) {
      EXPECT_TRUE(gone_soon(ready["grandchild"].get<pid_t>()));
    }
  }
  // worker.log holds the last launch's diagnostics only: each launch makes it anew.
  std::string log;
  for (const auto end = std::chrono::steady_clock::now() + 60s;
       log.find("fake worker started") == std::string::npos && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
    log = read_text(files().worker_log);
  }
  EXPECT_EQ(log, "fake worker started: scan --model-dir " + files().model.string() + "\n");
}

TEST_F(PythonWorker, AStopEndsAWaitAndKillsTheWholeGroup) {
  script_worker({{"on", {{"image", "hang"}}}, {"grandchild", true}});
  auto [worker, ready] = launch_ready();
  const pid_t pid = *slot_pid();
  const pid_t grandchild = ready["grandchild"].get<pid_t>();
  ASSERT_TRUE(running(grandchild));
  ASSERT_TRUE(send_worker_request(*worker.requests, json{{"type", "image"}, {"path", "/tmp/p.jpg"}}));
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    // The stop command: the flag, then the tree of whatever is in the slot.
    tags_->stop_requested.store(true);
    auto slot = tags_->python_worker.lock();
    kill_python_worker_tree(**slot);
  });
  auto reply = receive_worker_message(*tags_, worker.messages, 300s);
  stopper.join();
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error() == "operation_cancelled" || reply.error() == "python_worker_unexpected_exit")
      << reply.error();
  stop_worker_process(*tags_);
  EXPECT_TRUE(gone_soon(pid));
  EXPECT_TRUE(gone_soon(grandchild));

  // A launch while the stop is still set kills the new process at once.
  auto again = launch_python_worker(*tags_, WorkerMode::Scan, kScanWorkerTexts);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "setup_cancelled");
  EXPECT_FALSE(slot_pid());
}

TEST_F(PythonWorker, ASlotHoldsOneProcessAndADeadWorkerFailsTheSendInsteadOfTheProgram) {
  auto [first, ready] = launch_ready();
  const pid_t first_pid = *slot_pid();
  auto [second, ready2] = launch_ready();
  EXPECT_NE(*slot_pid(), first_pid);
  EXPECT_TRUE(gone_soon(first_pid));
  // The first worker's output ends once it is gone.
  auto line = receive_worker_message(*tags_, first.messages, 60s);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error(), "python_worker_unexpected_exit");
  // Writing to it hits a closed pipe: an error, not a SIGPIPE ending the test program.
  Status<> sent = Ok();
  for (int i = 0; i < 100 && sent; ++i) sent = send_worker_request(*first.requests, json{{"type", "shutdown"}});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "python_worker_request_send_failed: Broken pipe");

  // A worker that exited by itself is reaped by the kill, never signalled.
  ASSERT_TRUE(send_worker_request(*second.requests, json{{"type", "shutdown"}}));
  ASSERT_TRUE(receive_worker_message(*tags_, second.messages, 60s));
  const pid_t second_pid = *slot_pid();
  ASSERT_TRUE(gone_soon(second_pid));
  {
    auto slot = tags_->python_worker.lock();
    kill_python_worker_tree(**slot);
    EXPECT_TRUE((**slot)->reaped());
  }
  EXPECT_EQ(wait_for_worker_exit(*tags_, 60s), std::make_pair(true, 0));
}

TEST_F(PythonWorker, AWorkerThatDoesNotExitIsStoppedAtTheExitLimit) {
  script_worker({{"on", {{"image", "hang"}}}});
  auto [worker, ready] = launch_ready();
  const pid_t pid = *slot_pid();
  ASSERT_TRUE(send_worker_request(*worker.requests, json{{"type", "image"}, {"path", "/tmp/p.jpg"}}));
  EXPECT_EQ(wait_for_worker_exit(*tags_, 1s), std::make_pair(false, 0));
  EXPECT_FALSE(slot_pid());
  EXPECT_TRUE(gone_soon(pid));
  // With the slot empty there is nothing to wait for.
  EXPECT_EQ(wait_for_worker_exit(*tags_, 0s), std::make_pair(false, 0));
}

TEST_F(PythonWorker, ACrashAtStartAndAMissingInterpreterFailAsTheCallerNamesThem) {
  script_worker({{"crash_at_start", 3}});
  auto worker = launch_python_worker(*tags_, WorkerMode::Scan, kSearchWorkerTexts);
  ASSERT_TRUE(worker) << worker.error();
  auto ready = receive_worker_message(*tags_, worker->messages, 60s);
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error(), "python_worker_unexpected_exit");
  EXPECT_EQ(wait_for_worker_exit(*tags_, 60s), std::make_pair(true, 3));

  std::filesystem::remove(files().interpreter);
  auto missing = launch_python_worker(*tags_, WorkerMode::Scan, kSearchWorkerTexts);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "semantic_search_python_worker_launch_failed: No such file or directory");
  EXPECT_FALSE(slot_pid());
}

TEST_F(PythonWorker, FailureCodesComeFromTheReplysMessageOrTheFallback) {
  EXPECT_EQ(
      worker_failure_code(json{{"type", "error"}, {"message", "CUDA out of memory"}}, "image_embedding_failed"),
      "auto-tag-error:memory");
  EXPECT_EQ(worker_failure_code(json{{"type", "labels"}, {"message", 5}}, "tag_candidate_embedding_failed"),
            "auto-tag-error:generic");
  EXPECT_EQ(worker_failure_code(json::array(), "auto-tag-error:network"), "auto-tag-error:network");
}

// The reader's line cutting: lines as they complete, whatever the arrivals, each byte searched
// for a line feed once however long the line.
TEST(WorkerLineSplitter, CutsLinesAcrossArrivalsSearchingEachByteOnce) {
  const struct {
    const char* name;
    std::vector<std::string> arrivals;
    std::vector<std::string> lines;
    std::string rest;
  } cases[] = {
      {"a line per arrival", {"{\"a\":1}\n", "{}\n"}, {"{\"a\":1}\n", "{}\n"}, ""},
      {"a line across arrivals", {"{\"a\"", ":1}\r", "\n{"}, {"{\"a\":1}\r\n"}, "{"},
      {"several in one arrival", {"x\ny\n\nz"}, {"x\n", "y\n", "\n"}, "z"},
      {"nothing", {}, {}, ""},
      {"a long line", std::vector<std::string>(1000, std::string(8192, 'v')), {}, std::string(8192000, 'v')},
  };
  for (const auto& c : cases) {
    WorkerLineSplitter splitter;
    std::vector<std::string> lines;
    std::uint64_t fed = 0;
    for (const std::string& arrival : c.arrivals) {
      fed += arrival.size();
      EXPECT_TRUE(splitter.feed(arrival, [&](std::string line) {
        lines.push_back(std::move(line));
        return true;
      })) << c.name;
    }
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(splitter.bytes_searched(), fed) << c.name;
    EXPECT_EQ(splitter.take_rest(), c.rest) << c.name;
  }

  // A receiver that is gone ends the cutting at the line it refused.
  WorkerLineSplitter splitter;
  std::vector<std::string> taken;
  EXPECT_FALSE(splitter.feed("a\nb\n", [&](std::string line) {
    taken.push_back(std::move(line));
    return false;
  }));
  EXPECT_EQ(taken, std::vector<std::string>{"a\n"});
}

// A launch records the worker's group in the library until the worker is gone; the next start
// of a program ends what a killed run's worker left of it, and nothing of a live program's.
TEST_F(PythonWorker, AStartEndsOnlyTheGroupAKilledRunLeft) {
  auto [worker, ready] = launch_ready();
  const pid_t pid = *slot_pid();
  std::istringstream record(read_text(files().worker_group));
  pid_t group = 0, owner = 0;
  std::uint64_t started = 0, owner_started = 0;
  std::string boot;
  ASSERT_TRUE(record >> group >> started >> owner >> owner_started >> boot) << record.str();
  EXPECT_EQ(group, pid);
  EXPECT_EQ(std::optional(started), process_start_ticks(pid));
  EXPECT_EQ(owner, ::getpid());
  EXPECT_EQ(std::optional(owner_started), process_start_ticks(::getpid()));
  EXPECT_EQ(boot, current_boot_id());
  stop_worker_process(*tags_);
  EXPECT_FALSE(std::filesystem::exists(files().worker_group));

  auto gone = ChildProcess::spawn({"/bin/true", {}});
  ASSERT_TRUE(gone);
  const pid_t dead_owner = gone->pid();
  gone->wait();
  const struct {
    const char* name;
    bool live_owner;
    const char* boot;
    bool ended;
  } cases[] = {
      {"its program was killed", false, "", true},
      {"its program still runs", true, "", false},
      {"another boot", false, "00000000-0000-0000-0000-000000000000", false},
  };
  for (const auto& c : cases) {
    auto left = ChildProcess::spawn({"/bin/sh", {"-c", "sleep 1000 & echo $!; wait"}});
    ASSERT_TRUE(left);
    UniqueFd out = left->take_stdout();
    std::string member_text;
    for (char ch = 0; ::read(out.get(), &ch, 1) == 1 && ch != '\n';) member_text.push_back(ch);
    const pid_t member = std::stoi(member_text);
    std::ostringstream text;
    text << left->pid() << ' ' << *process_start_ticks(left->pid()) << ' '
         << (c.live_owner ? ::getpid() : dead_owner) << ' '
         << (c.live_owner ? *process_start_ticks(::getpid()) : 1) << ' ' << (*c.boot ? c.boot : current_boot_id())
         << '\n';
    testing::write_text(files().worker_group, text.str());
    end_abandoned_worker_group(tags_->library_dir);
    if (c.ended) {
      EXPECT_TRUE(gone_soon(member)) << c.name;
      EXPECT_EQ(left->wait(), 128 + SIGKILL) << c.name;
    } else {
      EXPECT_TRUE(running(member)) << c.name;
    }
    EXPECT_EQ(std::filesystem::exists(files().worker_group), c.live_owner) << c.name;
    left->kill_and_wait();
  }
  testing::write_text(files().worker_group, "not a record");
  end_abandoned_worker_group(tags_->library_dir);
  EXPECT_FALSE(std::filesystem::exists(files().worker_group));
}

}  // namespace
}  // namespace torvel
