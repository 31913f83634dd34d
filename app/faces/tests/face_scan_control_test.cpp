// The scan's control and status commands against the face state: what face_status answers from the
// status, the assets folder and the database, and how start_face_scan and stop_face_scan move the
// flags, with a run that exists (no thread is started then) and without one. Also the pages of
// list_faces on the same small library, and its suggestions' threshold.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/commands/tests/test_app.h"
#include "app/faces/face_assets.h"
#include "app/faces/face_state.h"
#include "app/options/options_service.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string en(const char* key, MessageParams params = {}) { return translate_message("en", key, params); }

class FaceScanControl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(set_locale("en"));
    dir_ = fs::temp_directory_path() / ("torvel-facectl-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "lib");
    state_ = start_test_app(shell_, dir_ / "lib");
    // Two photos of a managed folder, one of them scanned with one face: the counts 1, 2, 1.
    auto conn = open_library_db(state_->library.paths.library_db);
    ASSERT_TRUE(conn) << conn.error().text();
    ASSERT_TRUE(conn->execute_batch(
        "INSERT INTO folder(id,path,name,sort_key,managed) VALUES(1,'" + (dir_ / "photos").string() +
        "','photos','a',1);"
        "INSERT INTO media(id,folder_id,filename,kind,size,mtime,width,height) VALUES"
        " (1,1,'a.jpg',0,10,5,4,4),(2,1,'b.jpg',0,10,5,4,4);"
        "INSERT INTO face_scan(media_id,size,mtime_ns,detected,model_rev) VALUES(1,10,5000000000,1,1);"
        "INSERT INTO face(media_id,x,y,w,h,embedding) VALUES(1,0,0,0.5,0.5,x'0000803f');"));
    fresh_state();
  }

  // A new face state and options service on the same library, with an empty assets folder.
  void fresh_state() {
    fs::remove_all(dir_ / "faces");
    fs::create_directories(dir_ / "faces");
    faces_ = std::make_shared<FaceState>();
    faces_->app = &shell_;
    faces_->paths = state_->library.paths;
    faces_->assets_dir = dir_ / "faces";
    state_->faces = faces_;
    state_->options = std::make_shared<OptionsService>();
    **state_->options->current.lock() = default_app_options();
  }
  void TearDown() override {
    join_runs();
    fs::remove_all(dir_);
  }

  void place_required_files() {
    const FaceAssetPaths files = face_asset_paths(faces_->assets_dir, faces_->installed_runtimes);
    for (const fs::path& p : {files.runtime, files.detector, files.recognizer}) std::ofstream(p) << "x";
  }

  // Waits (bounded) for the run to end, then joins every worker thread.
  void join_runs() {
    for (int i = 0; i < 1000 && faces_->active.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<NamedThread> threads = std::move(*faces_->threads.lock_ignoring_poison());
    for (NamedThread& t : threads) (void)t.join();
  }

  // The answer as "ok: <json>" (keys in sorted order) or "error: <text>".
  std::string call(const std::string& name) {
    const CommandAnswer a = shell_.invoke_and_wait(name, json::object());
    return a.kind == CommandAnswer::Kind::Failure ? "error: " + a.text : "ok: " + json::parse(a.text).dump();
  }

  std::vector<json> face_progress_events() const {
    std::vector<json> out;
    for (const RecordedEvent& e : shell_.events()) {
      if (e.name == "face-progress") out.push_back(json::parse(e.payload));
    }
    return out;
  }

  HeadlessShell shell_;
  fs::path dir_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<FaceState> faces_;
};

std::string status_answer(bool available, bool running, const json& error, const json& provider) {
  return "ok: " + json{{"available", available}, {"running", running}, {"processed", 1},      {"total", 2},
                       {"detected", 1},          {"error", error},     {"provider", provider}}
                      .dump();
}

TEST_F(FaceScanControl, CommandsFollowTheStateTable) {
  const std::string shutting = en("app.face_run_failed", {{"error", "application is shutting down"}});
  const std::string failed_run = en("app.face_run_failed", {{"error", "boom"}});
  const std::string missing = en("app.face_models_missing");
  struct Row {
    const char* what;
    const char* command;
    bool files;       // the three required files are present
    bool detection;   // face_detection_enabled in the options
    bool run_exists;  // `active` is set: no thread is started
    bool shutting_down;
    bool user_stopped;
    FaceStatus status;     // what the status holds (numbers 7: the answer's come from the database)
    const char* poisoned;  // "status", "options", "control" or ""
    std::string answer;
    bool user_stopped_after, rescan_after, stop_after;
  };
  const FaceStatus none{false, false, 7, 7, 7, std::nullopt, std::nullopt};
  const FaceStatus made_sessions{true, false, 7, 7, 7, std::nullopt, "CPU"};
  const FaceStatus after_failure{false, false, 7, 7, 7, failed_run, "CPU"};
  const FaceStatus partial{false, true, 7, 7, 7, "partial", std::nullopt};
  const Row rows[] = {
      {"status, files present, no run yet", "face_status", true, true, false, false, false, none, "",
       status_answer(true, false, nullptr, nullptr), false, false, false},
      {"status, files missing, nothing shown", "face_status", false, true, false, false, false, none, "",
       status_answer(false, false, missing, nullptr), false, false, false},
      {"status, files missing after a run made its sessions", "face_status", false, true, false, false, false,
       made_sessions, "", status_answer(true, false, missing, "CPU"), false, false, false},
      {"status, files present after a failed run keeps its text", "face_status", true, true, false, false, false,
       after_failure, "", status_answer(true, false, failed_run, "CPU"), false, false, false},
      {"status, files missing keeps the text shown", "face_status", false, true, true, false, false, partial, "",
       status_answer(false, true, "partial", nullptr), false, false, false},
      {"status, poisoned status lock starts from the empty status", "face_status", false, true, true, false, false,
       partial, "status", status_answer(false, false, missing, nullptr), false, false, false},
      {"start, detection off in the options", "start_face_scan", true, false, false, false, true, none, "",
       "error: " + en("app.face_detection_disabled"), true, false, false},
      {"start, shutting down", "start_face_scan", true, true, false, true, true, none, "", "error: " + shutting,
       true, false, false},
      {"start, options lock poisoned", "start_face_scan", true, true, false, false, true, none, "options",
       "error: poisoned lock: another task failed inside", true, false, false},
      {"start, control lock poisoned", "start_face_scan", true, true, false, false, true, none, "control",
       "error: " + en("app.face_lock_unavailable"), false, true, false},
      {"start during a run asks it for a follow-up", "start_face_scan", true, true, true, false, true, none, "",
       "ok: null", false, true, false},
      {"stop without a run holds off automatic runs", "stop_face_scan", true, true, false, false, false, none, "",
       "ok: null", true, false, true},
      {"stop during a run does not wait for it", "stop_face_scan", true, true, true, false, false, none, "",
       "ok: null", true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fresh_state();
    if (row.files) place_required_files();
    state_->options->current.lock_ignoring_poison()->face_detection_enabled = row.detection;
    faces_->active = row.run_exists;
    faces_->shutting_down = row.shutting_down;
    faces_->user_stopped = row.user_stopped;
    **faces_->status.lock() = row.status;
    if (std::string_view(row.poisoned) == "status") faces_->status.lock_ignoring_poison().poison();
    if (std::string_view(row.poisoned) == "options") state_->options->current.lock_ignoring_poison().poison();
    if (std::string_view(row.poisoned) == "control") faces_->control.lock_ignoring_poison().poison();

    EXPECT_EQ(call(row.command), row.answer);
    EXPECT_EQ(faces_->user_stopped.load(), row.user_stopped_after);
    EXPECT_EQ(faces_->rescan_requested.load(), row.rescan_after);
    EXPECT_EQ(faces_->stop.load(), row.stop_after);
    EXPECT_EQ(faces_->active.load(), row.run_exists);  // no row here starts a thread
    EXPECT_TRUE(faces_->threads.lock_ignoring_poison()->empty());
    faces_->active = false;
  }
}

// A run started by the command on an assets folder without the files fails at once with the
// missing runtime file; after stop_face_scan the library worker's requests start nothing until
// start_face_scan, which starts a run again.
TEST_F(FaceScanControl, RunsWithoutFilesAndTheUserStopHoldsOffFollowUps) {
  EXPECT_EQ(call("start_face_scan"), "ok: null");
  join_runs();
  const std::string runtime = face_asset_paths(faces_->assets_dir, faces_->installed_runtimes).runtime.string();
  const std::string failed =
      en("app.face_run_failed", {{"error", en("face.runtime_file_missing", {{"path", runtime}})}});
  const std::vector<json> progress = face_progress_events();
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), json::parse(R"({"available":false,"running":true,"processed":0,"total":0,
                                              "detected":0,"error":null,"provider":null})"));
  EXPECT_EQ(progress.back(), json::parse(status_answer(false, false, failed, nullptr).substr(4)));
  EXPECT_EQ(call("face_status"), status_answer(false, false, failed, nullptr));

  EXPECT_EQ(call("stop_face_scan"), "ok: null");
  request_face_follow_up(faces_);
  EXPECT_FALSE(faces_->active.load());
  EXPECT_EQ(face_progress_events().size(), progress.size());

  EXPECT_EQ(call("start_face_scan"), "ok: null");
  join_runs();
  EXPECT_GT(face_progress_events().size(), progress.size());
  EXPECT_FALSE(faces_->user_stopped.load());
}

// Pages of list_faces: 100 rows without a limit, at most 500, none for 0 or past the end, in
// ascending face id.
TEST_F(FaceScanControl, FaceListPagesAreClampedAndOrdered) {
  auto conn = open_library_db(state_->library.paths.library_db);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute_batch(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<600)"
      " INSERT INTO face(media_id,x,y,w,h,embedding) SELECT 1,0,0,0.5,0.5,x'0000803f' FROM n;"));
  struct Page {
    json limit, offset;
    std::size_t rows;
    std::int64_t first_id;  // 0: no rows
  };
  const Page pages[] = {{nullptr, nullptr, 100, 1}, {1000, nullptr, 500, 1}, {500, 100, 500, 101},
                        {0, nullptr, 0, 0},         {10, 595, 6, 596},       {10, 700, 0, 0}};
  for (const Page& p : pages) {
    json args = {{"includeIgnored", false}};
    if (!p.limit.is_null()) args["limit"] = p.limit;
    if (!p.offset.is_null()) args["offset"] = p.offset;
    SCOPED_TRACE(args.dump());
    const CommandAnswer a = shell_.invoke_and_wait("list_faces", args);
    ASSERT_EQ(a.kind, CommandAnswer::Kind::Json) << a.text;
    const json rows = json::parse(a.text);
    ASSERT_EQ(rows.size(), p.rows);
    if (p.rows == 0) continue;
    EXPECT_EQ(rows.front()["id"], p.first_id);
    EXPECT_EQ(rows.back()["id"], p.first_id + static_cast<std::int64_t>(p.rows) - 1);
  }
}

// A box is answered as the 32-bit floats the face row holds, each in its shortest text (the stored
// REAL is the float widened); one beyond the float range is null.
TEST_F(FaceScanControl, FaceBoxesAreAnsweredAsTheirFloats) {
  auto conn = open_library_db(state_->library.paths.library_db);
  ASSERT_TRUE(conn);
  char sql[256];
  std::snprintf(sql, sizeof sql, "UPDATE face SET x=%.17g,y=%.17g,w=%.17g,h=%.17g WHERE id=1;",
                static_cast<double>(0.1f), static_cast<double>(0.2f), static_cast<double>(0.3f),
                static_cast<double>(0.7f));
  ASSERT_TRUE(conn->execute_batch(std::string(sql) + "INSERT INTO face(media_id,x,y,w,h,embedding) VALUES"
                                                     " (1,1e39,0,2.5e-7,1,x'0000803f');"));
  const CommandAnswer a = shell_.invoke_and_wait("list_faces", json{{"includeIgnored", false}});
  ASSERT_EQ(a.kind, CommandAnswer::Kind::Json) << a.text;
  EXPECT_NE(a.text.find(R"("bbox":[0.1,0.2,0.3,0.7])"), std::string::npos) << a.text;
  EXPECT_NE(a.text.find(R"("bbox":[null,0.0,2.5e-7,1.0])"), std::string::npos) << a.text;
}

// The suggestion threshold of list_faces is the option's percentage held to at most 100 (0.3 to
// 0.6): a stored value above 100 suggests as 100 does. A named person's face points along (1,0);
// two unnamed faces lie at similarity 0.7 and 0.5 from it.
TEST_F(FaceScanControl, FaceSuggestionsHoldTheThresholdOptionToItsRange) {
  auto conn = open_library_db(state_->library.paths.library_db);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(
      conn->execute_batch("INSERT INTO person(id,person_key,name) VALUES(1,'k1','Ann');"
                          "INSERT INTO face(id,media_id,person_id,x,y,w,h,embedding) VALUES"
                          " (2,1,1,0,0,0.5,0.5,x'0000803f00000000'),"
                          " (3,1,NULL,0,0,0.5,0.5,x'3333333f11d2363f'),"
                          " (4,1,NULL,0,0,0.5,0.5,x'0000003fd7b35d3f');"));
  struct Case {
    int percent;
    bool near_suggested, far_suggested;
  };
  const Case cases[] = {{0, true, true}, {100, true, false}, {101, true, false}, {255, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    {
      auto options = state_->options->current.lock();
      (**options).face_suggestions_enabled = true;
      (**options).face_suggestion_threshold = static_cast<std::uint8_t>(c.percent);
    }
    const CommandAnswer a = shell_.invoke_and_wait("list_faces", json{{"includeIgnored", false}});
    ASSERT_EQ(a.kind, CommandAnswer::Kind::Json) << a.text;
    std::map<std::int64_t, json> suggested;
    for (const json& row : json::parse(a.text))
      suggested[row["id"].get<std::int64_t>()] = row["suggested_person_id"];
    EXPECT_EQ(suggested.at(3), c.near_suggested ? json(1) : json(nullptr));
    EXPECT_EQ(suggested.at(4), c.far_suggested ? json(1) : json(nullptr));
    EXPECT_EQ(suggested.at(2), json(nullptr));  // a named face gets none
  }
}

}  // namespace
}  // namespace torvel
