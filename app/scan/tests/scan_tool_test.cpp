// The statistics line of torvel-invoke --scan: every field of Stats and StageTimes in declaration
// order, the 128-bit times as plain digits, the fallback reason null or a string.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/scan/scan_tool.h"
#include "indexer/roots/once_scan_journal.h"
#include "indexer/roots/roots_manifest.h"

namespace torvel {
namespace {

// Compares the text of stats_json with a complete expected line, then runs scan_tool_main
// in-process on temporary directories with a prepared journal. The first part needs no files; the
// second builds its own library and root folder for each policy word.
TEST(ScanTool, StatsJsonNamesEveryFieldInOrder) {
  Stats s;
  s.folders = 1;
  s.files = 2;
  s.updated = 3;
  s.removed = 4;
  s.quick_thumbs = 5;
  s.sidecars = 6;
  // 2 to the power 64 is 18446744073709551616, one more than a 64-bit unsigned value can hold; cut
  // to 64 bits it would print as 0.
  s.walk_ms = static_cast<unsigned __int128>(1) << 64;  // beyond 64 bits
  s.total_ms = 0;
  s.enumeration_source = "walk";
  s.stages.enumerate_wall_ns = 7;
  s.stages.prefetch_limit_bytes = 8;
  // Fields the test never set are expected as 0: they are printed, not left out.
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
  // The quotes inside the reason must come out escaped, or the line would no longer be valid JSON.
  s.fallback_reason = "candidate \"C\"";
  EXPECT_NE(stats_json(s).find("\"fallback_reason\":\"candidate \\\"C\\\"\""), std::string::npos);
}

TEST(ScanTool, OncePolicyTakesTheScannedRootOutOfTheJournal) {
  namespace fs = std::filesystem;
  for (const char* policy : {"once", "always"}) {
    // The policy word is part of the name, so the two rounds do not share a directory.
    const fs::path dir = fs::temp_directory_path() / ("torvel-scan-tool-" + std::to_string(getpid()) + policy);
    fs::remove_all(dir);
    fs::create_directories(dir / "lib");
    fs::create_directories(dir / "root");
    // The second folder is never created; only its key goes into the journal.
    const std::string root = (dir / "root").string(), other = (dir / "other").string();
    const fs::path journal = once_scan_journal_path(dir / "lib");
    ASSERT_TRUE(write_once_scan_journal(journal, {root_key(root), root_key(other)}));
    // The strings are not const because argv needs writable char pointers, and they must outlive
    // the call that uses those pointers.
    std::string args[] = {"torvel-invoke", "--scan", root, "--policy", policy, "--lib", (dir / "lib").string()};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                    args[4].data(), args[5].data(), args[6].data()};
    // Parsing starts at index 1, past the program name; the library comes from --lib, as none is
    // passed in.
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

}  // namespace
}  // namespace torvel
