// The torvel program as a process: killed with SIGKILL in the middle of a one-time scan and of a
// burst of rating commands, then started again, it loses nothing it acknowledged, resumes the
// interrupted scan, and both databases stay whole.
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/lifecycle/tests/lifecycle_fixture.h"
#include "app/lifecycle/tests/program_child.h"
#include "indexer/roots/once_scan_journal.h"
#include "indexer/roots/roots_manifest.h"
#include "library/catalog/root_setting.h"

namespace torvel {
namespace {

using namespace torvel::testing;

// Runs one library through three child processes in turn. The first is killed once its scan
// reports progress, the second finishes that scan, confirms 25 ratings and is killed with a 26th
// unanswered, and the third starts and ends by closed input. The predicates pick progress events
// and replies out of the output, and a map of confirmed ratings carries what the second run
// promised to the final check against the database and the sidecar files. That check comes after
// the third run has exited.
bool scan_progress(const std::string& line, const std::string& root, bool finished) {
  const nlohmann::json doc = nlohmann::json::parse(line, nullptr, false);
  if (!doc.is_object() || doc.value("event", "") != "scan-progress") return false;
  return doc["payload"]["root"] == root && doc["payload"]["finished"] == finished;
}

// Goes by the first key of the line, so events printed between a command and its reply are passed
// over.
bool answer(const std::string& line) { return line.rfind("{\"ok\"", 0) == 0 || line.rfind("{\"error\"", 0) == 0; }

TEST(ProgramKills, KillsDuringAOneTimeScanAndARatingBurstLoseNothingAcknowledged) {
  ScratchDir dir;
  const fs::path lib = dir.path() / "lib";
  const fs::path root = dir.path() / "photos";
  const std::vector<std::string> folders{"one", "two", "three"};
  for (const std::string& folder : folders) {
    fs::create_directories(root / folder);
    // Three folders of 1000 files make the 3000 media rows counted later. Each file is only a JPEG
    // start and end marker.
    for (int i = 0; i < 1000; ++i)
      std::ofstream(root / folder / ("p" + std::to_string(i) + ".jpg")) << "\xFF\xD8\xFF\xD9";
  }
  fs::create_directories(lib);
  const LibraryPaths paths = library_paths(lib);
  std::ofstream(paths.roots_json) << serialize_roots_manifest({RootSetting{root.string(), RootPolicy::Once}});
  // With the root already in the journal, the scan begins at start-up; the test sends no command
  // for it.
  ASSERT_TRUE(write_once_scan_journal(once_scan_journal_path(lib), {root_key(root.string())}));

  {
    ProgramChild first(lib);
    ASSERT_TRUE(first.wait_line([&](const std::string& l) { return scan_progress(l, root.string(), false); }));
    first.kill_now();
  }
  // The second run is not told to scan either, so what it resumes must come from the disk.
  ASSERT_TRUE(fs::exists(once_scan_journal_path(lib)));

  // Filled only after an ok reply, so a rating without an answer is not held against the program.
  std::map<std::int64_t, int> acknowledged;
  {
    ProgramChild second(lib);
    ASSERT_TRUE(second.wait_line([&](const std::string& l) { return scan_progress(l, root.string(), true); }));
    EXPECT_EQ(query_rows(paths.library_db, "SELECT COUNT(*) FROM media"), std::vector<std::string>{"3000"});
    // The worker takes the root out of the journal just after its finishing event.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::exists(once_scan_journal_path(lib)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(fs::exists(once_scan_journal_path(lib)));
    std::vector<std::int64_t> ids;
    for (const std::string& row : query_rows(paths.library_db, "SELECT id FROM media ORDER BY id LIMIT 60")) {
      ids.push_back(std::stoll(row));
    }
    for (std::size_t i = 0; i < 25; ++i) {
      // Cycles through 1 to 5: i = 4 gives 5 and i = 5 gives 1 again. It is never 0, the value the
      // sidecar check below uses for a missing rating.
      const int rating = static_cast<int>(i % 5) + 1;
      second.send(nlohmann::json{{"cmd", "set_rating"}, {"args", {{"ids", {ids[i]}}, {"rating", rating}}}}.dump());
      std::optional<std::string> reply;
      ASSERT_TRUE(second.wait_line([&](const std::string& l) { return answer(l) && (reply = l); }));
      ASSERT_EQ(reply->rfind("{\"ok\"", 0), 0u) << *reply;
      acknowledged[ids[i]] = rating;
    }
    // No reply is awaited, so this rating may be stored or lost; either way the databases must
    // pass their integrity check.
    second.send(nlohmann::json{{"cmd", "set_rating"}, {"args", {{"ids", {ids[25]}}, {"rating", 5}}}}.dump());
    second.kill_now();
  }

  {
    ProgramChild third(lib);
    ASSERT_TRUE(
        third.wait_line([](const std::string& l) { return l.find("\"library-changed\"") != std::string::npos; }));
    third.close_input();
    EXPECT_EQ(third.wait_exit(), 0);
  }
  EXPECT_EQ(query_rows(paths.library_db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(query_rows(paths.thumbs_db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  for (const auto& [id, rating] : acknowledged) {
    const auto row = query_rows(paths.library_db,
                                "SELECT f.path, m.filename, m.rating FROM media m JOIN folder f "
                                "ON f.id = m.folder_id WHERE m.id = " +
                                    std::to_string(id));
    ASSERT_EQ(row.size(), 1u);
    // A row such as "/x/one|p0.jpg|3" is cut at its first two bars into folder, file name and
    // rating.
    const std::string folder = row[0].substr(0, row[0].find('|'));
    const std::string rest = row[0].substr(folder.size() + 1);
    const std::string name = rest.substr(0, rest.find('|'));
    EXPECT_EQ(rest.substr(name.size() + 1), std::to_string(rating)) << row[0];
    std::ifstream in(fs::path(folder) / ".lumora-desk.json", std::ios::binary);
    // Parsing without exceptions turns a torn sidecar into a non-object, which the next assertion
    // reports with its folder.
    const nlohmann::json sidecar =
        nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    ASSERT_TRUE(sidecar.is_object()) << folder;
    EXPECT_EQ(sidecar["files"][name].value("rating", 0), rating) << folder << "/" << name;
  }
}

}  // namespace
}  // namespace torvel
