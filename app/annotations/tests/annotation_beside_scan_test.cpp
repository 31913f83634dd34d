// Annotations beside a scan of another process: torvel-invoke --lib annotating photos while a scan
// takes the sidecars of the same folders over. Two processes share no lock but the catalogue's own,
// so whatever the order of their steps, every annotation answered "ok" must end in the catalogue
// and in its sidecar.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tools/tests/tool_runner.h"
#include "indexer/sidecar/sidecar_import.h"
#include "indexer/sidecar/sidecar_store.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"
#include "library/db/tests/db_test_support.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

class AnnotationBesideScan : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("torvel-beside-scan-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    lib_ = root_ / "lib";
    photos_ = root_ / "photos";
    fs::create_directories(lib_);
    fs::create_directories(photos_);
  }
  void TearDown() override { fs::remove_all(root_); }

  Connection open() {
    auto conn = open_library_db(library_paths(lib_).library_db);
    EXPECT_TRUE(conn) << conn.error().text();
    return std::move(*conn);
  }

  // The rows of one column, joined with ";".
  std::string query(const std::string& sql) {
    auto conn = open_library_db_readonly(library_paths(lib_).library_db);
    EXPECT_TRUE(conn);
    auto stmt = conn->prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    std::string out;
    while (stmt->step().value_or(false)) {
      if (!out.empty()) out += ";";
      out += reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), 0));
    }
    return out;
  }

  // One command through torvel-invoke --lib, in a process of its own; its answer.
  std::string annotate(const std::string& command) {
    auto lines = run_tool(lib_, command + "\n");
    return lines.size() == 1 ? lines[0] : "(" + std::to_string(lines.size()) + " lines)";
  }

  fs::path root_, lib_, photos_;
};

std::string rating_command(const std::string& ids, int rating) {
  return R"({"cmd":"set_rating","args":{"ids":[)" + ids + R"(],"rating":)" + std::to_string(rating) + "}}";
}

std::string tag_command(const std::string& ids, const std::string& tag, bool add) {
  return R"({"cmd":"edit_tag","args":{"ids":[)" + ids + R"(],"tag":")" + tag + R"(","add":)" +
         (add ? "true" : "false") + "}}";
}

// The window itself: the import has read the folder's sidecar and waits for the catalogue, which
// another connection is writing; meanwhile the other process's annotation of the same folder runs
// from start to end. The import must not put the sidecar as it read it over that annotation.
TEST_F(AnnotationBesideScan, AnAnnotationMadeWhileAnImportWaitsForTheCatalogueIsKept) {
  std::ofstream(photos_ / "a.jpg") << "a";
  std::ofstream(photos_ / "b.jpg") << "b";
  {
    Connection conn = open();
    ASSERT_TRUE(
        conn.execute_batch("INSERT INTO folder (id, path, name, sort_key) VALUES (1, '" + photos_.string() +
                           "', 'photos', '');"
                           "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height) VALUES"
                           " (10, 1, 'a.jpg', 0, 1, 1, 4, 3), (11, 1, 'b.jpg', 0, 1, 1, 4, 3);"));
  }
  ASSERT_EQ(annotate(rating_command("10", 2)), R"({"ok":[]})");
  const std::vector<SidecarImportFolder> folders = {{photos_.string(), 1, sidecar_mtime_ms(photos_.string())}};

  Connection scan = open();
  Connection other = open();
  ASSERT_TRUE(other.execute_batch("BEGIN IMMEDIATE"));
  // Called while the import waits for its write transaction: the other writer finishes, and the
  // annotations run whole before the import goes on.
  dbtest::FirstBusyWait window{[&] {
    ASSERT_TRUE(other.execute_batch("COMMIT"));
    EXPECT_EQ(annotate(rating_command("11", 5)), R"({"ok":[]})");
    EXPECT_EQ(annotate(tag_command("11", "kept", true)), R"({"ok":[]})");
  }};
  dbtest::on_first_busy_wait(scan, window);

  SidecarFaults faults;
  auto imported = apply_sidecar_to_db(scan, folders, {}, faults);
  ASSERT_TRUE(imported) << imported.error().text();
  EXPECT_GT(window.calls, 0) << "the import never waited";
  EXPECT_EQ(query("SELECT rating FROM media ORDER BY id"), "2;5");
  EXPECT_EQ(query("SELECT name FROM tag WHERE media_id = 11"), "kept");
  // The folder's recorded time is not the sidecar's (the sidecar changed after the scan read its
  // time), so the next scan looks at it again.
  EXPECT_NE(query("SELECT sidecar_mtime FROM folder"), std::to_string(*sidecar_mtime_ms(photos_.string())));
}

// The sizes of the run with two real processes. The default keeps it short; with
// TORVEL_ANNOTATION_RACE_FULL=1 in the environment it runs 25 rounds of 300 commands on 20 folders
// of 100 photos.
struct RaceSize {
  int folders = 6;
  int photos = 20;
  int rounds = 5;
  int commands = 100;
};

RaceSize race_size() {
  const char* full = std::getenv("TORVEL_ANNOTATION_RACE_FULL");
  if (full != nullptr && std::string(full) == "1") return RaceSize{20, 100, 25, 300};
  return {};
}

// What the catalogue and the sidecar must hold for one photo.
struct Expected {
  int rating = 0;
  std::set<std::string> tags;
};

// One process scans the root again and again while another sends rating and tag commands on photos
// of the same folders, and before each scan the first photo of every folder gets a new rating in
// its sidecar alone, as another program would give it, so that every scan takes every folder over.
// After each scan every tag of an answered command must be in the catalogue, and after each round
// every answered command must be in the catalogue and in the sidecar, with no scan needed to bring
// it back.
TEST_F(AnnotationBesideScan, ScansInALoopBesideAnAnnotatingProcessLoseNothing) {
  const RaceSize size = race_size();
  for (int f = 0; f < size.folders; ++f) {
    const fs::path folder = photos_ / ("d" + std::to_string(100 + f).substr(1));
    fs::create_directories(folder);
    for (int p = 0; p < size.photos; ++p) {
      std::ofstream(folder / ("p" + std::to_string(p) + ".jpg"), std::ios::binary)
          << "\xFF\xD8" << f << "/" << p << "\xFF\xD9";
    }
  }
  std::string scan_errors;
  int outside = 0;
  auto scan_once = [&] {
    ++outside;
    for (int f = 0; f < size.folders; ++f) {
      const std::string names[] = {"p0.jpg"};
      auto changed = update_sidecar(
          (photos_ / ("d" + std::to_string(100 + f).substr(1))).string(), names, SidecarUpdateMode::Prune,
          [&](const std::string&, nlohmann::json& entry) { entry["rating"] = 1 + outside % 5; });
      ASSERT_TRUE(changed) << changed.error().text;
    }
    std::string errors;
    run_tool(lib_, "", {"--scan", photos_.string()}, &errors);
    scan_errors += errors;
  };
  scan_once();
  struct Photo {
    std::int64_t id;
    std::string folder;
    std::string name;
  };
  std::vector<Photo> photos;  // all but the first of each folder, which the sidecar changes keep
  {
    Connection conn = open();
    auto rows = conn.prepare(
        "SELECT m.id, f.path, m.filename FROM media m JOIN folder f ON f.id = m.folder_id"
        " WHERE m.filename != 'p0.jpg' ORDER BY m.id");
    ASSERT_TRUE(rows);
    while (rows->step().value_or(false)) {
      photos.push_back({*rows->column_int64(0), *rows->column_text(1), *rows->column_text(2)});
    }
  }
  ASSERT_EQ(photos.size(), static_cast<std::size_t>(size.folders * (size.photos - 1)));

  std::map<std::int64_t, Expected> expected;
  int commands = 0, scans = 0, lost = 0, failed = 0;
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % 1000003u;
  };
  for (int round = 0; round < size.rounds; ++round) {
    struct Sent {
      std::string line;
      std::int64_t id = 0;
      std::string added;  // the tag the command adds, if it adds one
    };
    std::vector<Sent> sent;
    std::string script;
    std::set<std::pair<std::int64_t, std::string>> kept;  // tags held from before, not removed now
    for (const auto& [id, want] : expected) {
      for (const std::string& tag : want.tags) kept.insert({id, tag});
    }
    std::set<std::string> removed;
    for (int i = 0; i < size.commands; ++i) {
      const Photo& photo = photos[next() % photos.size()];
      const std::string id = std::to_string(photo.id);
      Expected& want = expected[photo.id];
      Sent command{"", photo.id, ""};
      if (next() % 2 == 0) {
        want.rating = static_cast<int>(next() % 6);
        command.line = rating_command(id, want.rating);
      } else if (!want.tags.empty() && next() % 4 == 0) {
        const std::string tag = *want.tags.begin();
        want.tags.erase(tag);
        removed.insert(tag);
        kept.erase({photo.id, tag});
        command.line = tag_command(id, tag, false);
      } else {
        command.added = "b" + std::to_string(round) + "-" + std::to_string(i);
        want.tags.insert(command.added);
        command.line = tag_command(id, command.added, true);
      }
      script += command.line + "\n";
      sent.push_back(std::move(command));
    }

    // The annotating process, its answers counted as they come: an answered command has committed.
    testing::PipedChild child = testing::spawn_piped(
        {std::string(TORVEL_BINARY_DIR) + "/app/tools/torvel-invoke", "--lib", lib_.string()});
    std::atomic<std::size_t> answered{0};
    std::vector<std::string> answers;
    std::thread annotator([&] {
      std::thread writer([&] {
        for (std::size_t done = 0; done < script.size();) {
          const ssize_t n = ::write(child.in, script.data() + done, script.size() - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        ::close(child.in);
      });
      testing::LineReader reader(child.out);
      while (auto line = reader.next_line()) {
        answers.push_back(*line);
        ++answered;
      }
      writer.join();
      int status = 0;
      ::waitpid(child.pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      answered = sent.size() + 1;  // the end
    });
    // After each scan, every tag of an answered command (and every tag held from before) that no
    // command of the round removes must be in the catalogue.
    do {
      scan_once();
      ++scans;
      const std::size_t done = std::min(answered.load(), sent.size());
      std::set<std::pair<std::int64_t, std::string>> present;
      {
        Connection conn = open();
        auto rows = conn.prepare("SELECT media_id, name FROM tag");
        ASSERT_TRUE(rows);
        while (rows->step().value_or(false)) present.insert({*rows->column_int64(0), *rows->column_text(1)});
      }
      auto missing = kept;
      for (std::size_t i = 0; i < done; ++i) {
        if (!sent[i].added.empty() && !removed.count(sent[i].added)) missing.insert({sent[i].id, sent[i].added});
      }
      for (const auto& tag : missing) {
        if (present.count(tag)) continue;
        ++lost;
        ADD_FAILURE() << "round " << round << ", after a scan: photo " << tag.first << " lacks its tag "
                      << tag.second;
      }
    } while (answered.load() <= sent.size());
    annotator.join();
    commands += size.commands;
    ASSERT_EQ(answers.size(), sent.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      if (answers[i] != R"({"ok":[]})") {
        ++failed;
        ADD_FAILURE() << sent[i].line << " -> " << answers[i];
      }
    }

    // Every photo's catalogue values and sidecar entry against what was asked for.
    std::map<std::string, nlohmann::json> sidecars;
    for (const auto& [id, want] : expected) {
      const Photo& photo = *std::find_if(photos.begin(), photos.end(), [&](const Photo& p) { return p.id == id; });
      if (!sidecars.count(photo.folder)) {
        std::ifstream in(sidecar_path(photo.folder));
        sidecars[photo.folder] = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json::object();
      }
      const nlohmann::json& entry = sidecars[photo.folder]["files"][photo.name];
      const std::string rating = query("SELECT rating FROM media WHERE id = " + std::to_string(id));
      std::set<std::string> tags;
      for (auto tag_rows = query("SELECT name FROM tag WHERE media_id = " + std::to_string(id));
           !tag_rows.empty();) {
        const auto cut = tag_rows.find(';');
        tags.insert(tag_rows.substr(0, cut));
        tag_rows = cut == std::string::npos ? "" : tag_rows.substr(cut + 1);
      }
      std::set<std::string> sidecar_tags;
      if (entry.is_object() && entry.contains("tags")) {
        for (const auto& tag : entry["tags"]) sidecar_tags.insert(tag.get<std::string>());
      }
      const int sidecar_rating = entry.is_object() && entry.contains("rating") ? entry["rating"].get<int>() : 0;
      const std::string where = "round " + std::to_string(round) + ", " + photo.folder + "/" + photo.name;
      if (rating != std::to_string(want.rating)) {
        ++lost;
        ADD_FAILURE() << where << ": catalogue rating " << rating << ", asked for " << want.rating;
      }
      if (sidecar_rating != want.rating) {
        ++lost;
        ADD_FAILURE() << where << ": sidecar rating " << sidecar_rating << ", asked for " << want.rating;
      }
      if (tags != want.tags) {
        ++lost;
        ADD_FAILURE() << where << ": catalogue tags differ from the asked ones";
      }
      if (sidecar_tags != want.tags) {
        ++lost;
        ADD_FAILURE() << where << ": sidecar tags differ from the asked ones";
      }
    }
  }
  std::cout << "[annotation race] rounds " << size.rounds << ", commands " << commands << ", scans " << scans
            << ", failed replies " << failed << ", annotations lost " << lost << std::endl;
  EXPECT_EQ(scan_errors.find("locked"), std::string::npos) << scan_errors;
}

}  // namespace
}  // namespace torvel
