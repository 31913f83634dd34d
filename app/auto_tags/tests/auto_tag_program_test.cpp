// Automatic tagging through the real program (torvel --headless) with the fake worker and the fake
// interpreter: the preparation handing over to a queued scan, a table of worker faults after each
// of which the program still answers and the scan resumes, and a SIGKILL of the program during a
// scan.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "app/auto_tags/tests/scan_fixture.h"
#include "app/lifecycle/tests/program_child.h"
#include "indexer/roots/once_scan_journal.h"
#include "indexer/roots/roots_manifest.h"
#include "library/catalog/root_setting.h"
#include "library/i18n/i18n.h"

namespace torvel::testing {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

std::vector<std::string> rows(const fs::path& db, const std::string& sql) {
  std::vector<std::string> out;
  auto conn = open_library_db_readonly(db);
  if (!conn) return out;
  auto st = conn->prepare(sql);
  while (st && st->step().value_or(false)) out.push_back(st->column_text(0).value_or(""));
  return out;
}

// A library of photos of distinct sizes, each seeding one automatic concept, scanned into the
// catalogue at the program's first start; the program linked beside a resources folder holding
// the fake worker.
class TaggingProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = dir_.path() / "lib";
    photos_ = dir_.path() / "photos";
    bin_ = dir_.path() / "bin";
    fs::create_directories(lib_);
    fs::create_directories(photos_);
    fs::create_directories(bin_);
    fs::create_hard_link(fs::path(TORVEL_BINARY_DIR) / "app" / "entry" / "torvel", bin_ / "torvel");
    worker_ = bin_ / "resources" / "auto-tags" / "worker.py";
    install_script("fake_worker.py", worker_);
    write_text(worker_.parent_path() / "requirements.txt", "numpy==1.26.4\n");
    install_script("fake_python.py", dir_.path() / "python" / "python3");
    for (int i = 0; i < kPhotos; ++i) {
      const auto [id, prompt] = automatic_concept(static_cast<std::size_t>(100 + i * 97));
      const std::uint32_t w = 40 + static_cast<std::uint32_t>(i);
      const auto bytes = photo_jpeg(w, 30, static_cast<std::uint8_t>(20 + i * 5));
      write_text(photos_ / ("p" + std::to_string(i) + ".jpg"), std::string(bytes.begin(), bytes.end()));
      expected_[std::to_string(w) + "x30"] = id;
      behaviour_["image_seeds"][std::to_string(w) + "x30"] = prompt;
    }
    behaviour_["labels_reply"] = "cache";
    std::ofstream(library_paths(lib_).roots_json)
        << serialize_roots_manifest({RootSetting{photos_.string(), RootPolicy::Once}});
    ASSERT_TRUE(write_once_scan_journal(once_scan_journal_path(lib_), {root_key(photos_.string())}));
    const fs::path shared = shared_cache();
    std::error_code ec;
    fs::create_directories(lib_ / "auto-tags");
    if (fs::exists(shared)) fs::copy_file(shared, lib_ / "auto-tags" / "text-embeddings.bin", ec);
  }

  // With `reply_limit_` the program waits that many seconds for each of the worker's replies,
  // else its own 300 s.
  void start() {
    script(behaviour_);
    std::vector<std::string> env{"LUMORA_AUTO_TAG_PYTHON=" + (dir_.path() / "python" / "python3").string()};
    if (reply_limit_) env.push_back("LUMORA_AUTO_TAG_REPLY_LIMIT=" + std::to_string(*reply_limit_));
    program_ =
        std::make_unique<ProgramChild>(lib_, std::vector<std::string>{"--headless"}, false, env, bin_ / "torvel");
  }
  void script(const Json& behaviour) { write_text(worker_.parent_path() / "fake_worker.json", behaviour.dump()); }

  // The answer of one command: {"ok": value} or {"error": text}. A program still starting answers
  // once its set-up is done, which a loaded machine can take minutes over.
  Json call(const std::string& name, const Json& args = Json::object()) {
    program_->send(Json{{"cmd", name}, {"args", args}}.dump());
    Json reply;
    const bool answered = program_->wait_line(
        [&](const std::string& line) {
          reply = Json::parse(line, nullptr, false);
          return reply.is_object() && (reply.contains("ok") || reply.contains("error"));
        },
        300s);
    EXPECT_TRUE(answered) << name;
    return reply;
  }

  Json status() { return call("auto_tag_status").value("ok", Json()); }

  // Polls the status until `done` holds for it, keeping every status seen.
  Json wait_status(const std::function<bool(const Json&)>& done, std::vector<Json>* seen = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (;;) {
      Json now = status();
      if (seen) seen->push_back(now);
      if (done(now) || std::chrono::steady_clock::now() > deadline) return now;
      std::this_thread::sleep_for(20ms);
    }
  }
  Json wait_idle() {
    return wait_status([](const Json& s) { return !s.value("running", true) && !s.value("preparing", true); });
  }

  std::vector<std::int64_t> photo_ids() {
    std::vector<std::int64_t> ids;
    for (const std::string& id :
         rows(library_paths(lib_).library_db, "SELECT CAST(id AS TEXT) FROM media ORDER BY id"))
      ids.push_back(std::stoll(id));
    return ids;
  }

  // Starts the program, waits for its first scan to catalogue the photos and prepares the model.
  std::vector<std::int64_t> start_prepared() {
    start();
    std::vector<std::int64_t> ids;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while ((ids = photo_ids()).size() < static_cast<std::size_t>(kPhotos) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kPhotos));
    EXPECT_EQ(call("prepare_auto_tag_model"), Json({{"ok", nullptr}}));
    EXPECT_TRUE(wait_idle().value("ready", false));
    return ids;
  }

  // "file=concept" of every photo's suggested tags.
  std::set<std::string> suggestions() {
    const auto found =
        rows(library_paths(lib_).library_db,
             "SELECT m.width || 'x' || m.height || '=' || t.concept_id FROM auto_tag t JOIN media m ON "
             "m.id = t.media_id");
    return {found.begin(), found.end()};
  }
  std::set<std::string> expected_suggestions() {
    std::set<std::string> out;
    for (const auto& [size, id] : expected_) out.insert(size + "=" + id);
    return out;
  }

  std::vector<pid_t> worker_pids() {
    std::vector<pid_t> pids;
    std::istringstream lines(read_text(worker_.parent_path() / "pids.log"));
    for (pid_t pid = 0; lines >> pid;) pids.push_back(pid);
    return pids;
  }
  std::size_t images_asked() {
    const std::string log = read_text(worker_.parent_path() / "images.log");
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  static constexpr int kPhotos = 30;
  TempDir dir_;
  fs::path lib_, photos_, bin_, worker_;
  Json behaviour_;
  std::map<std::string, std::string> expected_;
  std::unique_ptr<ProgramChild> program_;
  std::optional<int> reply_limit_;
};

TEST_F(TaggingProgram, APreparationHandsOverToTheScanQueuedMeanwhile) {
  start();
  std::vector<std::int64_t> ids;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while ((ids = photo_ids()).size() < kPhotos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kPhotos));
  EXPECT_EQ(call("start_auto_tag_scan", {{"ids", ids}})["error"], status_text("autoTags.modelRequired"));
  EXPECT_EQ(call("start_auto_tag_scan", {{"ids", Json::array()}})["error"], status_text("autoTags.selectPhotos"));

  EXPECT_EQ(call("prepare_auto_tag_model"), Json({{"ok", nullptr}}));
  const std::vector<std::int64_t> first(ids.begin(), ids.begin() + 20);
  const std::vector<std::int64_t> rest(ids.begin() + 10, ids.end());
  EXPECT_EQ(call("start_auto_tag_scan", {{"ids", first}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(call("start_auto_tag_scan", {{"ids", rest}}), Json({{"ok", nullptr}}));
  const Json queued = status();
  EXPECT_TRUE(queued["preparing"]);
  EXPECT_TRUE(queued["queued"]);
  EXPECT_EQ(call("prepare_auto_tag_model"), Json({{"ok", nullptr}}));  // already preparing: nothing happens

  std::vector<Json> seen;
  const Json end = wait_status(
      [](const Json& s) {
        return s.value("ready", false) && !s.value("running", true) && !s.value("preparing", true);
      },
      &seen);
  EXPECT_EQ(end["message"], status_text("autoTags.scanComplete"));
  EXPECT_EQ(end["total"], kPhotos);
  EXPECT_EQ(end["done"], kPhotos);
  EXPECT_EQ(end["failed"], 0);
  EXPECT_EQ(end["device"], "fake-cpu");
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Json& s) { return s.value("running", false); }));
  EXPECT_EQ(suggestions(), expected_suggestions());
  EXPECT_EQ(images_asked(), static_cast<std::size_t>(kPhotos));  // the queued ids are scanned once

  // The listing and review commands answer what the scan stored.
  const Json listed = call("list_auto_tags", {{"ids", ids}});
  ASSERT_TRUE(listed["ok"].is_array()) << listed.dump();
  std::set<std::string> from_listing;
  for (const Json& row : listed["ok"]) {
    EXPECT_EQ(row["status"], "suggested");
    from_listing.insert(std::to_string(row["media_id"].get<std::int64_t>()) + "=" +
                        row["concept_id"].get<std::string>());
  }
  const auto stored = rows(library_paths(lib_).library_db, "SELECT media_id || '=' || concept_id FROM auto_tag");
  EXPECT_EQ(from_listing, std::set<std::string>(stored.begin(), stored.end()));
  EXPECT_EQ(from_listing.size(), static_cast<std::size_t>(kPhotos));
  EXPECT_EQ(
      call("auto_tag_counts", {{"ids", ids}})["ok"],
      Json({{"suggested", kPhotos}, {"accepted", 0}, {"rejected", 0}, {"completed", kPhotos}, {"error", 0}}));
  const Json reviewed = call("review_auto_tags", {{"ids", ids}, {"accept", true}});
  EXPECT_EQ(reviewed["ok"]["changed"], kPhotos) << reviewed.dump();
  EXPECT_EQ(
      call("auto_tag_counts", {{"ids", ids}})["ok"],
      Json({{"suggested", 0}, {"accepted", kPhotos}, {"rejected", 0}, {"completed", kPhotos}, {"error", 0}}));
  for (pid_t pid : worker_pids()) EXPECT_TRUE(gone_soon(pid)) << pid;
  std::error_code ec;
  if (!fs::exists(shared_cache())) {
    const fs::path part = shared_cache().string() + "." + std::to_string(::getpid());
    fs::copy_file(lib_ / "auto-tags" / "text-embeddings.bin", part, ec);
    fs::rename(part, shared_cache(), ec);
  }
}

// A worker fault: what the worker is scripted to do, and the failures the status and the error
// rows then show: the whole scan's (run), and the error row of the first failed photo (photo).
struct ProgramFault {
  const char* name;
  Json behaviour;
  const char* run_failure;    // or empty
  const char* photo_failure;  // or empty
};

class TaggingProgramFaults : public TaggingProgram, public ::testing::WithParamInterface<ProgramFault> {};

TEST_P(TaggingProgramFaults, EndWithTheirFailureLeaveNoProcessAndTheScanResumes) {
  const ProgramFault& c = GetParam();
  // The worker that hangs meets a short reply limit; its labels come from a cache made beforehand,
  // so that only the hang can reach the limit.
  if (std::string(c.photo_failure) == "model_response_timeout_5m") {
    ASSERT_TRUE(make_shared_cache(dir_.path()));
    fs::copy_file(shared_cache(), lib_ / "auto-tags" / "text-embeddings.bin",
                  fs::copy_options::overwrite_existing);
    reply_limit_ = 3;
  }
  const std::vector<std::int64_t> ids = start_prepared();
  Json faulty = behaviour_;
  faulty.update(c.behaviour);
  script(faulty);
  ASSERT_EQ(call("start_auto_tag_scan", {{"ids", ids}}), Json({{"ok", nullptr}}));
  const Json end = wait_idle();
  EXPECT_TRUE(end["ready"]);
  EXPECT_GE(end.value("failed", 0), 1);
  const std::string run_failure = c.run_failure;
  if (!run_failure.empty()) {
    const std::string log = run_failure.ends_with("Log: ") ? (lib_ / "auto-tags" / "worker.log").string() : "";
    EXPECT_EQ(end["message"], setup_failure_message(run_failure + log));
  }
  if (*c.photo_failure) {
    if (run_failure.empty()) {
      EXPECT_EQ(end["message"],
                status_text("autoTags.scanFailures", {{"count", std::to_string(end.value("failed", 0))}}));
    }
    // The photo the fault hit; after a worker died, the later photos fail on their own requests.
    const auto errors =
        rows(library_paths(lib_).library_db, "SELECT error FROM auto_tag_scan WHERE state = 'error'");
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& e) {
      return e.rfind(c.photo_failure, 0) == 0;
    })) << ::testing::PrintToString(errors);
  } else {
    EXPECT_EQ(end["failed"], 1);
  }
  for (pid_t pid : worker_pids()) EXPECT_TRUE(gone_soon(pid)) << pid;

  script(behaviour_);
  ASSERT_EQ(call("start_auto_tag_scan", {{"ids", ids}}), Json({{"ok", nullptr}}));
  const Json resumed = wait_idle();
  EXPECT_EQ(resumed["message"], status_text("autoTags.scanComplete"));
  EXPECT_EQ(resumed["done"], kPhotos);
  EXPECT_EQ(resumed["failed"], 0);
  EXPECT_EQ(suggestions(), expected_suggestions());
  for (pid_t pid : worker_pids()) EXPECT_TRUE(gone_soon(pid)) << pid;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TaggingProgramFaults,
    ::testing::Values(
        ProgramFault{"CrashAtStart", {{"crash_at_start", 3}}, "python_worker_unexpected_exit", ""},
        ProgramFault{"CrashMidScan",
                     {{"on", {{"image", "crash"}}}, {"after", {{"image", 5}}}},
                     "",
                     "python_worker_unexpected_exit"},
        // A worker that stopped answering is stopped by the time limit and so never exits.
        ProgramFault{"HangPastTheLimit",
                     {{"on", {{"image", "hang"}}}, {"after", {{"image", 2}}}},
                     "python_worker_shutdown_timeout. Log: ",
                     "model_response_timeout_5m"},
        ProgramFault{"GarbageLine", {{"on", {{"image", "garbage"}}}}, "", "python_worker_invalid_json_response"},
        ProgramFault{"WrongEmbeddingLength", {{"image_dimensions", 512}}, "", "tag_candidate_selection_failed"},
        ProgramFault{"GrandchildLeftRunning",
                     {{"grandchild", true}, {"on", {{"image", "hang"}}}, {"after", {{"image", 3}}}},
                     "python_worker_shutdown_timeout. Log: ",
                     "model_response_timeout_5m"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TaggingProgram, AKilledProgramLeavesSoundDatabasesNoWorkerAndKeepsFinishedPhotos) {
  std::vector<std::int64_t> ids = start_prepared();
  Json slow = behaviour_;
  slow["on"] = {{"image", "slow"}};
  script(slow);
  ASSERT_EQ(call("start_auto_tag_scan", {{"ids", ids}}), Json({{"ok", nullptr}}));
  wait_status([](const Json& s) { return s.value("done", 0) >= 3 || !s.value("running", true); });
  program_->kill_now();
  for (pid_t pid : worker_pids()) EXPECT_TRUE(gone_soon(pid)) << pid;
  const LibraryPaths paths = library_paths(lib_);
  EXPECT_EQ(rows(paths.library_db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(rows(paths.thumbs_db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  const std::size_t finished =
      rows(paths.library_db, "SELECT media_id FROM auto_tag_scan WHERE state = 'complete'").size();
  EXPECT_GE(finished, 3u);
  const std::size_t asked = images_asked();

  start();
  EXPECT_TRUE(status()["ready"]);
  script(behaviour_);
  ASSERT_EQ(call("start_auto_tag_scan", {{"ids", ids}}), Json({{"ok", nullptr}}));
  const Json end = wait_idle();
  EXPECT_EQ(end["message"], status_text("autoTags.scanComplete"));
  EXPECT_EQ(images_asked() - asked, kPhotos - finished);
  EXPECT_EQ(suggestions(), expected_suggestions());
  program_->close_input();
  EXPECT_EQ(program_->wait_exit(), 0);
  for (pid_t pid : worker_pids()) EXPECT_TRUE(gone_soon(pid)) << pid;
}

// A worker that is busy and not reading its input when the program is killed dies with the
// program; what it started in its group is ended by the next start.
TEST_F(TaggingProgram, AKilledProgramsWorkerDiesWithItAndTheNextStartEndsWhatItLeft) {
  const std::vector<std::int64_t> ids = start_prepared();
  Json hanging = behaviour_;
  hanging["grandchild"] = true;
  hanging["on"] = {{"image", "hang"}};
  script(hanging);
  ASSERT_EQ(call("start_auto_tag_scan", {{"ids", ids}}), Json({{"ok", nullptr}}));
  const fs::path requests = worker_.parent_path() / "requests.log";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (read_text(requests).find(R"("type":"image")") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  // The preparing worker, the scanning worker, then the process it started.
  const std::vector<pid_t> pids = worker_pids();
  ASSERT_EQ(pids.size(), 3u);
  program_->kill_now();
  EXPECT_TRUE(gone_soon(pids[1]));

  start();
  EXPECT_TRUE(status()["ready"]);
  EXPECT_TRUE(gone_soon(pids[2]));
  EXPECT_FALSE(fs::exists(lib_ / "auto-tags" / "worker.group"));
  program_->close_input();
  EXPECT_EQ(program_->wait_exit(), 0);
}

}  // namespace
}  // namespace torvel::testing
