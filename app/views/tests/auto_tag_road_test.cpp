// An accepted automatic tag on the whole road through torvel-invoke: written into a folder's
// sidecar, taken over by a scan, shown in the item's details and captions and found by the grid's
// text filter in both languages, and taken over again after library.db is deleted.
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tools/tests/tool_runner.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each step works on files under dir_: a library folder and a root with two photos. Scans and
// queries go through run_tool, while row_of_a opens the database directly to learn the values the
// sidecar must carry. Nothing but the files links one step to the next, so deleting the database
// really does leave the sidecar as the tags' only source.
class AutoTagRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart; remove_all clears what an earlier run with the
    // same id may have left.
    dir_ = fs::temp_directory_path() / ("torvel-auto-tag-road-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "lib");
    fs::create_directories(dir_ / "root" / "pics");
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // any scan.
    std::ofstream(dir_ / "root" / "pics" / "a.jpg", std::ios::binary) << "\xff\xd8\xff\xd9";
    std::ofstream(dir_ / "root" / "pics" / "b.jpg", std::ios::binary) << "\xff\xd8\xff\xd9";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void scan() {
    const auto lines = run_tool(dir_ / "lib", "", {"--scan", (dir_ / "root").string()});
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 is a prefix test. Only the last line has to be the statistics;
    // whatever the scan prints before it is not checked.
    ASSERT_EQ(lines.back().rfind("{\"stats\":", 0), 0u) << lines.back();
  }

  // The grid's record ids for the text filter `text`.
  std::vector<std::int64_t> matching(const std::vector<std::string>& answers, std::size_t i) {
    std::vector<std::int64_t> ids;
    // The records exist only because ask passes --decode-grid; at() throws when the tool gave
    // fewer answers than expected.
    const json answer = json::parse(answers.at(i));
    for (const auto& record : answer["grid"]["records"]) ids.push_back(record["id"]);
    return ids;
  }

  // The id, size and file time of a.jpg's row.
  std::array<std::int64_t, 3> row_of_a() {
    auto conn = open_library_db(library_paths(dir_ / "lib").library_db);
    EXPECT_TRUE(conn) << conn.error().text();
    // Falls back to whole seconds when no nanosecond time is stored, so an mtime of 1 gives
    // 1000000000 and the snapshot gets nanoseconds either way.
    auto stmt =
        conn->prepare("SELECT id,size,COALESCE(mtime_ns,mtime*1000000000) FROM media WHERE filename='a.jpg'");
    EXPECT_TRUE(stmt && *stmt->step());
    return {*stmt->column_int64(0), *stmt->column_int64(1), *stmt->column_int64(2)};
  }

  std::vector<std::string> ask(std::int64_t id) {
    // One request per line, and the test reads the answers by position: 0 is the item's details, 1
    // and 2 the captions in English and Japanese, 3 to 6 the text filters. A new request belongs
    // at the end, and the expected count of seven changes with it.
    const std::string n = std::to_string(id);
    return run_tool(dir_ / "lib",
                    R"({"cmd":"media_info","args":{"id":)" + n + "}}\n" +
                        R"({"cmd":"thumbnail_labels","args":{"ids":[)" + n +
                        R"(],"includeTags":true,"locale":"en"}})"
                        "\n" +
                        R"({"cmd":"thumbnail_labels","args":{"ids":[)" + n +
                        R"(],"includeTags":true,"locale":"ja"}})"
                        "\n"
                        R"({"cmd":"grid","args":{"filter":{"text":"犬"}}})"
                        "\n"
                        R"({"cmd":"grid","args":{"filter":{"text":"Dog"}}})"
                        "\n"
                        R"({"cmd":"grid","args":{"filter":{"text":"canine"}}})"
                        "\n"
                        R"({"cmd":"grid","args":{"filter":{"text":"ねこ"}}})"
                        "\n",
                    {"--decode-grid"});
  }

  fs::path dir_;
};

TEST_F(AutoTagRoad, AnAcceptedTagInASidecarIsListedFoundAndSurvivesANewLibrary) {
  // The first scan creates the row whose size and file time go into the snapshot below.
  scan();
  const auto [first_id, size, mtime_ns] = row_of_a();
  (void)first_id;
  const json snapshot = {
      {"size", size},
      {"mtime_ns", mtime_ns},
      {"model_key", "google/embeddinggemma-2@914f7f89142e33e77833254d9c9b90c3cef7303b"},
      {"vocab_rev", 6},
      {"tags", json::array({{{"concept_id", "dog"}, {"score", 0.75}, {"status", "accepted"}},
                            {{"concept_id", "cat"}, {"score", 0.7}, {"status", "suggested"}}})}};
  // b.jpg's snapshot names a concept the vocabulary does not have: it is left out, and the scan
  // goes on.
  json unknown = snapshot;
  unknown["tags"] = json::array({{{"concept_id", "unicorn"}, {"score", 0.8}, {"status", "accepted"}}});
  std::ofstream(dir_ / "root" / "pics" / ".lumora-desk.json")
      << json{{"version", 1},
              {"files", {{"a.jpg", {{"auto_tags", snapshot}}}, {"b.jpg", {{"auto_tags", unknown}}}}}}
             .dump();

  // The first pass scans into the existing library. The second starts without a database, so its
  // tags can come only from the sidecar.
  for (const char* road : {"rescan", "new library"}) {
    if (std::string(road) == "new library") {
      // SQLite's -wal and -shm files go with the database, so no leftover log meets the new one.
      // Removing a file that is not there is no error.
      for (const char* name : {"library.db", "library.db-wal", "library.db-shm"}) fs::remove(dir_ / "lib" / name);
    }
    scan();
    // Read again on each pass, because a new database need not give a.jpg the same id.
    const std::int64_t id = row_of_a()[0];
    const auto answers = ask(id);
    ASSERT_EQ(answers.size(), 7u) << road;
    // The whole list is compared, so the suggested "cat" must be absent as well.
    EXPECT_EQ(json::parse(answers[0])["ok"]["auto_tags"],
              json::parse(R"([{"media_id":)" + std::to_string(id) +
                          R"(,"concept_id":"dog","label":"犬","score":0.75,"status":"accepted"}])"))
        << road;
    EXPECT_EQ(json::parse(answers[1])["ok"][0]["tags"], json::array({"dog"})) << road;
    EXPECT_EQ(json::parse(answers[2])["ok"][0]["tags"], json::array({"犬"})) << road;
    // These three filters must find the photo by its Japanese label, by its English label in
    // another letter case and by a related English word. Equality also means b.jpg must not match.
    EXPECT_EQ(matching(answers, 3), std::vector<std::int64_t>{id}) << road;
    EXPECT_EQ(matching(answers, 4), std::vector<std::int64_t>{id}) << road;
    EXPECT_EQ(matching(answers, 5), std::vector<std::int64_t>{id}) << road;
    EXPECT_EQ(matching(answers, 6), std::vector<std::int64_t>{}) << road;  // a suggestion is not searched
  }
}

}  // namespace
}  // namespace torvel
