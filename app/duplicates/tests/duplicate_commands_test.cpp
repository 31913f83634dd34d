// The duplicate commands through the shell on a library with real files: a review finds the
// groups, and the action trashes or excludes only copies that still prove identical, reporting
// every other item with its text and leaving it in place; the catalogue and the sidecars then
// match the disk, and the worker is asked to tell the views whenever items left the library.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/command_dispatch.h"
#include "app/library_worker/library_worker.h"
#include "app/startup/startup.h"
#include "app/wiring/command_table.h"
#include "indexer/sidecar/sidecar_entries.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"
#include "library/options/app_options.h"
#include "platform/shell/headless_shell.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DuplicateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(set_locale("ja"));
    dir_ = fs::temp_directory_path() / ("torvel-dupcmd-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "lib");
    auto lib = open_library_db(library_paths(dir_ / "lib").library_db);
    ASSERT_TRUE(lib) << lib.error().text();
    library_ = std::move(*lib);
    // Folder a holds the keepers; b and c the copies. Group X: 1 (keeper), 2, 3, 4; group Y: 5, 6.
    add_folder(1, "a");
    add_folder(2, "b");
    add_folder(3, "c");
    add_file(1, 1, "a", "x.jpg", "xxxx");
    add_file(2, 2, "b", "x1.jpg", "xxxx");
    add_file(3, 2, "b", "x2.jpg", "xxxx");
    add_file(4, 3, "c", "x3.jpg", "xxxx");
    add_file(5, 1, "a", "y.jpg", "yyyyyy");
    add_file(6, 3, "c", "y1.jpg", "yyyyyy");
    StartupInputs inputs;
    inputs.library_dir = dir_ / "lib";
    inputs.options = default_app_options();
    state_ = build_app_state(inputs, &shell_, [](const char*) { return false; });
    // A stand-in for the desktop's trash with its layout (files/ and info/), refusing the names
    // in refused_.
    state_->trash = [this](const fs::path& p) -> Status<std::string> {
      if (refused_.contains(p.filename().string())) return Err(std::string("no trash here"));
      fs::create_directories(dir_ / "Trash" / "files");
      fs::create_directories(dir_ / "Trash" / "info");
      std::ofstream(dir_ / "Trash" / "info" / (p.filename().string() + ".trashinfo")) << "[Trash Info]\n";
      fs::rename(p, dir_ / "Trash" / "files" / p.filename());
      return {};
    };
    // The worker's channel, read by the test: what the actions ask of the worker.
    auto [sender, receiver] = make_channel<LibraryWorkerRequest>();
    state_->library_worker = std::make_shared<LibraryWorkerService>();
    **state_->library_worker->sender.lock() = std::move(sender);
    worker_requests_.emplace(std::move(receiver));
    shell_.manage(state_);
    shell_.set_command_handler([this](CommandRequest& r) { return dispatch_command(shell_, r); });
  }
  void TearDown() override { fs::remove_all(dir_); }

  void add_folder(int id, const std::string& name) {
    fs::create_directories(dir_ / name);
    exec("INSERT INTO folder (id, path, name, sort_key, managed) VALUES (" + std::to_string(id) + ", '" +
         (dir_ / name).string() + "', '" + name + "', '" + name + "', 1)");
  }
  void add_file(int id, int folder, const std::string& folder_name, const std::string& name,
                const std::string& bytes) {
    std::ofstream(dir_ / folder_name / name, std::ios::binary) << bytes;
    exec("INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height) VALUES (" +
         std::to_string(id) + ", " + std::to_string(folder) + ", '" + name + "', 0, " +
         std::to_string(bytes.size()) + ", 1, 1, 1)");
  }
  void exec(const std::string& sql) { ASSERT_TRUE(library_.execute_batch(sql)) << sql; }
  std::int64_t count(const std::string& sql) {
    auto q = library_.prepare(sql);
    EXPECT_TRUE(q && q->step().value_or(false));
    return q ? q->column_int64(0).value_or(-1) : -1;
  }

  CommandAnswer call(const std::string& name, const json& args = json::object()) {
    return shell_.invoke_and_wait(name, args);
  }
  json ok(const std::string& name, const json& args = json::object()) {
    const CommandAnswer a = call(name, args);
    EXPECT_EQ(a.kind, CommandAnswer::Kind::Json) << name << ": " << a.text;
    return a.kind == CommandAnswer::Kind::Json ? json::parse(a.text) : json();
  }
  std::string failure(const std::string& name, const json& args = json::object()) {
    const CommandAnswer a = call(name, args);
    EXPECT_EQ(a.kind, CommandAnswer::Kind::Failure) << name << ": " << a.text;
    return a.text;
  }
  static std::string text(const char* key) { return translate_message("ja", key); }

  // Starts a review and waits for it to end (it runs as a detached job).
  json review() {
    EXPECT_EQ(ok("start_duplicate_review")["state"], "running");
    json status;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < end;) {
      status = ok("duplicate_review_status");
      if (status["state"] != "running") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(status["state"], "done") << status.dump();
    return status;
  }
  json action(const std::string& what, const json& selected, const json& keepers = json{1, 5}) {
    return ok("duplicate_review_action", json{{"action", what}, {"selectedIds", selected}, {"keepers", keepers}});
  }
  // How many LibraryChanged requests reached the worker since the last call.
  int library_changed_requests() {
    int n = 0;
    while (auto request = worker_requests_->try_recv()) {
      if (std::holds_alternative<worker_request::LibraryChanged>(*request)) ++n;
    }
    return n;
  }
  static std::vector<std::int64_t> ids(const json& groups) {
    std::vector<std::int64_t> out;
    for (const json& g : groups) {
      for (const json& item : g["items"]) out.push_back(item["id"].get<std::int64_t>());
    }
    return out;
  }

  fs::path dir_;
  Connection library_;
  HeadlessShell shell_;
  std::shared_ptr<AppState> state_;
  std::optional<Receiver<LibraryWorkerRequest>> worker_requests_;
  std::set<std::string> refused_;
};

TEST_F(DuplicateCommands, TrashMovesOnlyCopiesThatStillProveIdentical) {
  EXPECT_EQ(failure("duplicate_review_action",
                    json{{"action", "trash"}, {"selectedIds", json::array()}, {"keepers", json::array()}}),
            text("duplicates.select_items"));
  EXPECT_EQ(
      failure("duplicate_review_action", json{{"action", "trash"}, {"selectedIds", {2}}, {"keepers", {1, 5}}}),
      text("duplicates.busy"));
  const json status = review();
  EXPECT_EQ(status["total"], 6);
  EXPECT_EQ(status["groups"], 2);
  const json groups = ok("duplicate_review_groups");
  EXPECT_EQ(ids(groups), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));

  // A keeper in the selection: the whole request is refused, and a corrected one is accepted.
  EXPECT_EQ(
      failure("duplicate_review_action", json{{"action", "trash"}, {"selectedIds", {1, 2}}, {"keepers", {1, 5}}}),
      text("duplicates.failure_invalid"));

  // Between review and action 3 is rewritten and 4 is hard-linked to its keeper: a request that
  // names either is refused as a whole, and both stay where they are.
  std::ofstream(dir_ / "b" / "x2.jpg", std::ios::binary) << "xxxz";
  fs::remove(dir_ / "c" / "x3.jpg");
  fs::create_hard_link(dir_ / "a" / "x.jpg", dir_ / "c" / "x3.jpg");
  for (std::int64_t changed : {3, 4}) {
    EXPECT_EQ(failure("duplicate_review_action",
                      json{{"action", "trash"}, {"selectedIds", {2, changed}}, {"keepers", {1, 5}}}),
              text("duplicates.failure_stale"));
  }
  EXPECT_TRUE(fs::exists(dir_ / "b" / "x2.jpg"));
  EXPECT_TRUE(fs::exists(dir_ / "c" / "x3.jpg"));
  EXPECT_EQ(library_changed_requests(), 0);

  // The trash refuses 6: it fails alone, the other item goes.
  refused_.insert("y1.jpg");

  const json result = action("trash", json{2, 6});
  EXPECT_EQ(result["completed"], json({2}));
  EXPECT_EQ(result["failed"].dump(),
            json::array({json{{"id", 6}, {"message", text("duplicates.failure_io")}, {"alreadyTrashed", false}}})
                .dump());
  EXPECT_EQ(ids(result["groups"]), (std::vector<std::int64_t>{1, 3, 4, 5, 6}));
  EXPECT_TRUE(fs::exists(dir_ / "Trash" / "files" / "x1.jpg"));
  EXPECT_FALSE(fs::exists(dir_ / "b" / "x1.jpg"));
  EXPECT_TRUE(fs::exists(dir_ / "c" / "y1.jpg"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM media WHERE id = 2"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM media"), 5);
  // The library changed: the views are told, once.
  EXPECT_EQ(library_changed_requests(), 1);
  EXPECT_EQ(ids(ok("duplicate_review_groups")), (std::vector<std::int64_t>{1, 3, 4, 5, 6}));
  EXPECT_EQ(ok("duplicate_review_status")["groups"], 2);
}

TEST_F(DuplicateCommands, ExcludeMarksTheSidecarsAndShrinksTheGroups) {
  review();
  const json result = action("exclude", json{6, 2, 3});
  EXPECT_EQ(result["completed"], json({6, 2, 3}));
  EXPECT_TRUE(result["failed"].empty());
  // Group Y is left with its keeper alone and disappears.
  EXPECT_EQ(ids(result["groups"]), (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(read_library_excluded((dir_ / "b").string()).value(), (std::set<std::string>{"x1.jpg", "x2.jpg"}));
  EXPECT_EQ(read_library_excluded((dir_ / "c").string()).value(), (std::set<std::string>{"y1.jpg"}));
  EXPECT_TRUE(fs::exists(dir_ / "b" / "x1.jpg"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM media"), 3);
  EXPECT_EQ(ok("duplicate_review_status")["groups"], 1);
  EXPECT_EQ(library_changed_requests(), 1);
}

TEST_F(DuplicateCommands, BatchFailuresAreReportedForEveryItemOfTheBatch) {
  review();
  // A sidecar that cannot be read: nothing is excluded, the groups stay as they were.
  std::ofstream(dir_ / "b" / ".lumora-desk.json") << "{ broken";
  const json excluded = action("exclude", json{2, 3});
  EXPECT_TRUE(excluded["completed"].empty());
  ASSERT_EQ(excluded["failed"].size(), 2u);
  EXPECT_EQ(excluded["failed"][1]["message"], text("duplicates.failure_sidecar"));
  EXPECT_EQ(ids(excluded["groups"]), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM media"), 6);
  EXPECT_EQ(library_changed_requests(), 0);

  // Trashed, but the library update fails: completed and failed, marked as already trashed.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON media BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const json trashed = action("trash", json{4, 6});
  EXPECT_EQ(trashed["completed"], json({4, 6}));
  EXPECT_EQ(
      trashed["failed"].dump(),
      json::array({json{{"id", 4}, {"message", text("duplicates.failure_after_trash")}, {"alreadyTrashed", true}},
                   json{{"id", 6}, {"message", text("duplicates.failure_after_trash")}, {"alreadyTrashed", true}}})
          .dump());
  EXPECT_EQ(ids(trashed["groups"]), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(fs::exists(dir_ / "Trash" / "files" / "x3.jpg"));
  // The files left their folders although their rows stayed: the views are told all the same.
  EXPECT_EQ(library_changed_requests(), 1);

  // With the worker gone the action still answers.
  worker_requests_.reset();
  exec("DROP TRIGGER refuse;");
  fs::remove(dir_ / "b" / ".lumora-desk.json");
  EXPECT_EQ(action("exclude", json{2}, json{1})["completed"], json({2}));
}

TEST_F(DuplicateCommands, ArgumentsAreReadByTheCommandLayersRules) {
  const std::string bad =
      failure("duplicate_review_action", json{{"action", "delete"}, {"selectedIds", {2}}, {"keepers", {1}}});
  EXPECT_EQ(bad.rfind("invalid args `action` for command `duplicate_review_action`", 0), 0u) << bad;
  EXPECT_EQ(ok("cancel_duplicate_review"), json());
}

}  // namespace
}  // namespace torvel
