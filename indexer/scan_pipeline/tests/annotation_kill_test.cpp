// Annotations killed mid-burst, then a real rescan: whatever a kill interrupted (a sidecar write,
// the catalogue transaction, the step between them), the next scan brings every item's rating in
// the catalogue back to what its folder's sidecar says.
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "indexer/scan_pipeline/run_scan.h"
#include "indexer/scan_pipeline/tests/scan_fixture.h"
#include "indexer/sidecar/annotation_library.h"
#include "indexer/sidecar/tests/kill_support.h"
#include "indexer/sidecar/sidecar_format.h"

namespace torvel {
namespace {

using namespace torvel::testing;

TEST(AnnotationKills, FiveKillsDuringARatingBurstLeaveNoItemApartAfterARescan) {
  ScratchDir dir;
  const fs::path root = dir.path() / "root";
  const LibraryPaths lib = library_paths(dir.path() / "lib");
  fs::create_directories(dir.path() / "lib");
  const std::vector<std::string> folders{"one", "two", "three"};
  const std::vector<std::string> files{"a.jpg", "b.jpg", "c.jpg"};
  for (const auto& folder : folders) {
    for (const auto& file : files)
      write_file(root / folder / file, exif_jpeg(16, 12, "2024:01:02 03:04:05", "Cam", 1, false));
  }
  ScanRig rig;
  const auto scan = [&] {
    return run_scan(lib, root, std::nullopt, false, std::nullopt, rig.control, rig.callback, {});
  };
  ASSERT_TRUE(scan());
  std::vector<std::int64_t> ids;
  for (const auto& row : query_rows(lib.library_db, "SELECT id FROM media ORDER BY id"))
    ids.push_back(std::stoll(row));
  ASSERT_EQ(ids.size(), 9u);

  std::mt19937 random(4242);
  for (int kill = 0; kill < 5; ++kill) {
    kill_after_reports([&](int report_fd) { rate_forever(lib, ids, report_fd); },
                       std::uniform_int_distribution<int>(1, 15)(random));
  }

  ASSERT_TRUE(scan());
  int apart = 0;
  for (const auto& folder : folders) {
    std::ifstream in(root / folder / ".lumora-desk.json", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json doc = text.empty() ? nlohmann::json::object() : parse_sidecar_text(text).value();
    for (const auto& file : files) {
      const nlohmann::json entry =
          doc.contains("files") ? doc["files"].value(file, nlohmann::json::object()) : nlohmann::json::object();
      const std::string in_sidecar = std::to_string(entry.value("rating", 0));
      const auto rows = query_rows(lib.library_db,
                                   "SELECT m.rating FROM media m JOIN folder f ON f.id = m.folder_id "
                                   "WHERE f.path = '" +
                                       (root / folder).string() + "' AND m.filename = '" + file + "'");
      ASSERT_EQ(rows.size(), 1u) << folder << "/" << file;
      if (rows.front() != in_sidecar) {
        ++apart;
        ADD_FAILURE() << folder << "/" << file << ": sidecar " << in_sidecar << ", catalogue " << rows.front();
      }
    }
  }
  EXPECT_EQ(apart, 0);
}

}  // namespace
}  // namespace torvel
