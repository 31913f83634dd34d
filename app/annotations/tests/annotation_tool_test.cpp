// The annotation commands driven through torvel-invoke: each command changes the folder's sidecar
// and the catalogue together, and answers with the folders whose sidecar could not be written.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tools/tests/tool_runner.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

class AnnotationTool : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("torvel-annotate-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    lib_ = root_ / "lib";
    good_ = root_ / "photos";
    broken_ = root_ / "broken";
    fs::create_directories(lib_);
    add_photo_folder(1, good_, 10, "a.jpg");
    add_photo_folder(2, broken_, 20, "b.jpg");
    // A sidecar that cannot be parsed: the program must never overwrite it.
    std::ofstream(broken_ / ".lumora-desk.json") << "{not json";
  }
  void TearDown() override { fs::remove_all(root_); }

  void execute(const std::string& sql) {
    auto conn = open_library_db(library_paths(lib_).library_db);
    ASSERT_TRUE(conn) << conn.error().text();
    ASSERT_TRUE(conn->execute_batch(sql));
  }

  // A catalogued folder holding one photo.
  void add_photo_folder(int folder_id, const fs::path& folder, int media_id, const std::string& name) {
    fs::create_directories(folder);
    std::ofstream(folder / name) << name;
    const std::string id = std::to_string(folder_id);
    execute("INSERT INTO folder (id, path, name, sort_key) VALUES (" + id + ", '" + folder.string() + "', '" +
            folder.filename().string() +
            "', '');"
            "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height) VALUES (" +
            std::to_string(media_id) + ", " + id + ", '" + name + "', 0, 1, 1, 4, 3);");
  }

  std::string query(const std::string& sql) {
    auto conn = open_library_db_readonly(library_paths(lib_).library_db);
    EXPECT_TRUE(conn);
    auto stmt = conn->prepare(sql);
    EXPECT_TRUE(stmt);
    std::string out;
    while (true) {
      auto row = stmt->step();
      if (!row || !*row) break;
      if (!out.empty()) out += ";";
      out += reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), 0));
    }
    return out;
  }

  fs::path root_, lib_, good_, broken_;
};

TEST_F(AnnotationTool, CommandsWriteSidecarAndCatalogueAndNameUnwritableFolders) {
  const std::string broken_sidecar = "{not json";
  auto lines = run_tool(lib_, R"({"cmd":"set_rating","args":{"ids":[10,20],"rating":4}})"
                              "\n"
                              R"({"cmd":"set_star","args":{"ids":[10],"star":true}})"
                              "\n"
                              R"({"cmd":"edit_tag","args":{"ids":[10],"tag":"Beach","add":true}})"
                              "\n"
                              R"({"cmd":"rotate","args":{"ids":[10],"delta":90}})"
                              "\n"
                              R"({"cmd":"set_rating","args":{"ids":[10],"rating":"x"}})"
                              "\n");
  ASSERT_EQ(lines.size(), 5u);
  // The folder with the unreadable sidecar is named; the catalogue still changes.
  auto first = nlohmann::json::parse(lines[0]);
  ASSERT_TRUE(first.contains("ok")) << lines[0];
  EXPECT_EQ(first["ok"], nlohmann::json::array({broken_.string()}));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(lines[i], R"({"ok":[]})") << i;
  EXPECT_NE(lines[4].find("\"error\""), std::string::npos);

  // A rating above zero also sets the star.
  EXPECT_EQ(query("SELECT rating || ',' || star || ',' || rotate FROM media ORDER BY id"), "4,1,90;4,1,0");
  EXPECT_EQ(query("SELECT name FROM tag WHERE media_id = 10"), "Beach");

  std::ifstream in(good_ / ".lumora-desk.json");
  auto sidecar = nlohmann::json::parse(in);
  const auto& entry = sidecar["files"]["a.jpg"];
  EXPECT_EQ(entry["rating"], 4) << sidecar.dump();
  EXPECT_EQ(entry["rotate"], 90) << sidecar.dump();
  EXPECT_EQ(entry["tags"], nlohmann::json::array({"Beach"})) << sidecar.dump();

  std::ifstream keep(broken_ / ".lumora-desk.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(keep), {}), broken_sidecar);
}

// A list naming one item many times does the item's work once: one catalogue statement for the
// item (counted by triggers the test adds), and the same sidecar and values as naming it once.
TEST_F(AnnotationTool, RepeatedIdIsWorkedOnOnce) {
  execute(
      "CREATE TABLE work (n INTEGER NOT NULL); INSERT INTO work VALUES (0);"
      "CREATE TRIGGER media_work AFTER UPDATE ON media BEGIN UPDATE work SET n = n + 1; END;"
      "CREATE TRIGGER tag_work BEFORE INSERT ON tag BEGIN UPDATE work SET n = n + 1; END;");
  std::string copies;
  for (int i = 0; i < 2000; ++i) copies += i == 0 ? "10" : ",10";
  struct Case {
    std::string command;
    std::string value;  // the command's own arguments
    std::string row;    // rating,star,rotate of item 10 afterwards
    nlohmann::json entry;
  };
  const Case cases[] = {
      {"set_rating", R"("rating":3)", "3,1,0", {{"rating", 3}}},
      {"set_star", R"("star":false)", "0,0,0", nullptr},
      {"edit_tag", R"("tag":"Sea","add":true)", "0,0,0", {{"tags", {"Sea"}}}},
      // Every angle is read before any turn, so the item turns once.
      {"rotate", R"("delta":90)", "0,0,90", {{"tags", {"Sea"}}, {"rotate", 90}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    execute("UPDATE work SET n = 0");
    auto lines =
        run_tool(lib_, R"({"cmd":")" + c.command + R"(","args":{"ids":[)" + copies + "]," + c.value + "}}\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], R"({"ok":[]})");
    EXPECT_EQ(query("SELECT n FROM work"), "1");
    EXPECT_EQ(query("SELECT rating || ',' || star || ',' || rotate FROM media WHERE id = 10"), c.row);
    std::ifstream in(good_ / ".lumora-desk.json");
    if (c.entry.is_null()) {
      EXPECT_FALSE(in.is_open());
    } else {
      auto sidecar = nlohmann::json::parse(in);
      EXPECT_EQ(sidecar["files"]["a.jpg"], c.entry) << sidecar.dump();
    }
  }
  EXPECT_EQ(query("SELECT name FROM tag WHERE media_id = 10"), "Sea");
}

// Two programs annotating one library at once, each its own folder: every command of both
// succeeds, waiting for the other's writes rather than failing with a locked database.
TEST_F(AnnotationTool, TwoProcessesAnnotatingOneLibraryBothSucceed) {
  add_photo_folder(3, root_ / "left", 30, "l.jpg");
  add_photo_folder(4, root_ / "right", 40, "r.jpg");
  constexpr int kCommands = 300;
  auto script = [](const std::string& id) {
    std::string lines;
    for (int i = 0; i < kCommands; ++i) {
      const std::string ids = R"({"ids":[)" + id + "],";
      switch (i % 4) {
        case 0:
          lines += R"({"cmd":"set_rating","args":)" + ids + R"("rating":)" + std::to_string(1 + i % 5) + "}}\n";
          break;
        case 1:
          lines += R"({"cmd":"edit_tag","args":)" + ids + R"("tag":"t)" + std::to_string(i % 3) +
                   R"(","add":true}})"
                   "\n";
          break;
        case 2:
          lines += R"({"cmd":"rotate","args":)" + ids +
                   R"("delta":90}})"
                   "\n";
          break;
        default:
          lines += R"({"cmd":"set_star","args":)" + ids +
                   R"("star":true}})"
                   "\n";
          break;
      }
    }
    return lines;
  };
  std::vector<std::string> left_lines, right_lines;
  std::thread other([&] { right_lines = run_tool(lib_, script("40")); });
  left_lines = run_tool(lib_, script("30"));
  other.join();
  for (const auto* lines : {&left_lines, &right_lines}) {
    ASSERT_EQ(lines->size(), static_cast<std::size_t>(kCommands));
    int failed = 0;
    std::string first_failure;
    for (const std::string& line : *lines) {
      if (line == R"({"ok":[]})") continue;
      if (failed++ == 0) first_failure = line;
    }
    EXPECT_EQ(failed, 0) << first_failure;
  }
  // 300 commands turn each item 75 quarter turns: 270 degrees.
  EXPECT_EQ(query("SELECT rotate FROM media WHERE id IN (30, 40) ORDER BY id"), "270;270");
}

}  // namespace
}  // namespace torvel
