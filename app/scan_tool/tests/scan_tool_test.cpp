// torvel-invoke --scan: the statistics line (every field of Stats and StageTimes in declaration
// order, the 128-bit times as plain digits, the fallback reason null or a string), the one-time
// journal after a once scan, and the sidecars' faces and automatic tags taken over as the
// application's scans take them over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/scan_tool/scan_tool.h"
#include "indexer/roots/once_scan_journal.h"
#include "indexer/roots/roots_manifest.h"
#include "indexer/sidecar/sidecar_records.h"
#include "library/auto_tags/concept_catalogue.h"
#include "library/db/connection.h"
#include "library/db/library_paths.h"

namespace torvel {
namespace {

// Fields left unset must still appear, as 0 or null, so a consumer can rely on every key.
// Comparing the whole text, not single keys, also pins the order and the absence of blanks.
TEST(ScanTool, StatsJsonNamesEveryFieldInOrder) {
  Stats s;
  s.folders = 1;
  s.files = 2;
  s.updated = 3;
  s.removed = 4;
  s.quick_thumbs = 5;
  s.sidecars = 6;
  // The cast comes before the shift because shifting a plain int by 64 is undefined. The value is
  // 18446744073709551616; a writer that cut it to 64 bits would print 0.
  s.walk_ms = static_cast<unsigned __int128>(1) << 64;  // beyond 64 bits
  s.total_ms = 0;
  s.enumeration_source = "walk";
  s.stages.enumerate_wall_ns = 7;
  s.stages.prefetch_limit_bytes = 8;
  const std::string stages =
      "{\"enumerate_wall_ns\":7,\"file_metadata_task_ns\":0,\"directory_sort_wall_ns\":0,\"reconcile_wall_ns\":0,"
      "\"open_read_task_ns\":0,\"photo_metadata_parse_task_ns\":0,\"video_metadata_read_parse_task_ns\":0,"
      "\"embedded_thumb_task_ns\":0,\"read_compute_wall_ns\":0,\"db_batch_write_wall_ns\":0,\"sidecar_wall_ns\":0,"
      "\"sort_cleanup_wall_ns\":0,\"metadata_bytes_read\":0,\"prefetch_limit_files\":0,\"prefetch_limit_bytes\":8}";
  EXPECT_EQ(stats_json(s),
            "{\"folders\":1,\"files\":2,\"updated\":3,\"removed\":4,\"quick_thumbs\":5,\"sidecars\":6,"
            "\"walk_ms\":18446744073709551616,\"total_ms\":0,\"enumeration_source\":\"walk\","
            "\"fallback_reason\":null,\"stages\":" +
                stages + "}");
  // The quotes inside the text must come out escaped, or the line would stop being valid JSON.
  s.fallback_reason = "candidate \"C\"";
  EXPECT_NE(stats_json(s).find("\"fallback_reason\":\"candidate \\\"C\\\"\""), std::string::npos);
}

// Runs the same setup under both policies. The journal starts with two keys, so the once run shows
// that the scanned root leaves and the other key stays, while the always run shows that the scan
// alone removes nothing.
TEST(ScanTool, OncePolicyTakesTheScannedRootOutOfTheJournal) {
  namespace fs = std::filesystem;
  for (const char* policy : {"once", "always"}) {
    // The process id and the policy keep concurrent test processes and the two passes in separate
    // folders; a leftover from an aborted run is cleared first.
    const fs::path dir = fs::temp_directory_path() / ("torvel-scan-tool-" + std::to_string(getpid()) + policy);
    fs::remove_all(dir);
    fs::create_directories(dir / "lib");
    fs::create_directories(dir / "root");
    // The other folder is never created: only its key matters to the journal.
    const std::string root = (dir / "root").string(), other = (dir / "other").string();
    const fs::path journal = once_scan_journal_path(dir / "lib");
    ASSERT_TRUE(write_once_scan_journal(journal, {root_key(root), root_key(other)}));
    // The strings own writable characters for argv, which takes char* and not const char*, so they
    // must outlive the call. Reading starts at index 1, past the program name.
    std::string args[] = {"torvel-invoke", "--scan", root, "--policy", policy, "--lib", (dir / "lib").string()};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                    args[4].data(), args[5].data(), args[6].data()};
    ASSERT_EQ(scan_tool_main(std::nullopt, 7, argv, 1), 0) << policy;
    auto keys = read_once_scan_journal(journal);
    ASSERT_TRUE(keys);
    if (std::string(policy) == "once") {
      EXPECT_EQ(*keys, std::set<std::string>{root_key(other)});
    } else {
      EXPECT_EQ(keys->size(), 2u);
    }
    fs::remove_all(dir);
  }
}

// The first column of each row of `sql`, a text.
std::vector<std::string> rows_of(const std::filesystem::path& db, const std::string& sql) {
  std::vector<std::string> out;
  auto conn = Connection::open(db, SQLITE_OPEN_READONLY);
  // A failure to open or prepare comes back as a row, so the comparison in the test fails and
  // prints the reason.
  if (!conn) return {"<open: " + conn.error().text() + ">"};
  auto stmt = conn->prepare(sql);
  if (!stmt) return {"<prepare: " + stmt.error().text() + ">"};
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    out.push_back(stmt->column_text(0).value_or("<not a text>"));
  }
  return out;
}

// Scans one photo into two libraries. The first scan yields the size and time a library records
// for the file, the sidecar records are then written with exactly those values, and the second
// scan, into an empty library, must bring them in.
TEST(ScanTool, TheSidecarsFacesAndAutomaticTagsComeIntoANewLibrary) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("torvel-scan-tool-sidecar-" + std::to_string(getpid()));
  fs::remove_all(dir);
  const fs::path photos = dir / "photos";
  fs::create_directories(photos);
  // The temporary stream closes at the end of this statement, so the four bytes are on disk before
  // the first scan.
  std::ofstream(photos / "a.jpg", std::ios::binary) << "\xFF\xD8\xFF\xD9";
  const auto scan_into = [&](const char* lib) {
    std::string args[] = {"torvel-invoke", "--scan", photos.string(), "--lib", (dir / lib).string()};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data()};
    return scan_tool_main(std::nullopt, 5, argv, 1);
  };
  // The snapshots belong to the file's version as a library records it: an earlier library's.
  ASSERT_EQ(scan_into("earlier"), 0);
  // Joining the columns with || makes one text per row, which is what rows_of reads from column 0.
  const std::vector<std::string> version =
      rows_of(library_paths(dir / "earlier").library_db, "SELECT size || ' ' || mtime_ns FROM media");
  ASSERT_EQ(version.size(), 1u);
  // stoll stops at the blank, so "4 1700" gives 4 here and 1700 from the part after the blank.
  const std::int64_t size = std::stoll(version[0]);
  const std::int64_t mtime_ns = std::stoll(version[0].substr(version[0].find(' ') + 1));

  FaceRecord face;
  face.person_key = "person-anna";
  face.name = "Anna";
  // The box numbers are exact in binary, so the database prints them back as 0.25 and 0.5 without
  // rounding digits.
  face.bbox[0] = 0.25f;
  face.bbox[1] = 0.25f;
  face.bbox[2] = 0.5f;
  face.bbox[3] = 0.5f;
  face.embedding.assign(128, 0.0f);
  face.embedding[0] = 1.0f;
  const std::pair<std::string, FaceScan> scan{"a.jpg", FaceScan{size, mtime_ns, 1, {face}}};
  ASSERT_TRUE(write_sidecar_face_scan(photos.string(), std::span(&scan, 1)));
  AutoTagSnapshot tags{size, mtime_ns, "model-a", kAutoTagVocabRev, {{"accordion", 0.5f, ReviewStatus::Accepted}}};
  const std::pair<std::string, AutoTagSnapshot> snapshot{"a.jpg", tags};
  ASSERT_TRUE(write_sidecar_auto_tags(photos.string(), std::span(&snapshot, 1)));

  // This library has never seen the photo or the person, so whatever the queries below find came
  // in through this scan.
  ASSERT_EQ(scan_into("lib"), 0);

  const fs::path db = library_paths(dir / "lib").library_db;
  EXPECT_EQ(
      rows_of(db, "SELECT p.name || '|' || f.x || '|' || f.w FROM face f JOIN person p ON p.id = f.person_id"),
      std::vector<std::string>{"Anna|0.25|0.5"});
  EXPECT_EQ(rows_of(db, "SELECT size || '|' || mtime_ns || '|' || detected || '|' || model_rev FROM face_scan"),
            std::vector<std::string>{std::to_string(size) + "|" + std::to_string(mtime_ns) + "|1|1"});
  EXPECT_EQ(rows_of(db, "SELECT concept_id || '|' || status FROM auto_tag"),
            std::vector<std::string>{"accordion|accepted"});
  fs::remove_all(dir);
}

}  // namespace
}  // namespace torvel
