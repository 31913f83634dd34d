// Duplicate actions killed part-way, then a real rescan: whatever a kill interrupted (a re-proof,
// a sidecar mark, a move to the trash, the row deletion), the catalogue afterwards lists exactly
// the files on disk that their sidecars do not exclude, and no file is lost: each one is still in
// its folder or in the trash.
#include <unistd.h>

#include <random>
#include <set>

#include <gtest/gtest.h>

#include "indexer/duplicates/duplicate_finder.h"
#include "indexer/duplicates/duplicate_removal.h"
#include "indexer/duplicates/duplicate_reproof.h"
#include "indexer/duplicates/duplicate_trash.h"
#include "indexer/scan_pipeline/run_scan.h"
#include "indexer/scan_pipeline/tests/scan_fixture.h"
#include "indexer/sidecar/sidecar_entries.h"
#include "indexer/sidecar/tests/kill_support.h"
#include "platform/trash/tests/trash_home.h"

namespace torvel {
namespace {

using namespace torvel::testing;

// Reviews the library and handles its surplus copies one by one, excluding and trashing in turn,
// reporting each; then reports forever.
void act_forever(const LibraryPaths& lib, int report_fd) {
  std::atomic<bool> cancel{false};
  auto found = find_duplicates(lib.library_db, cancel, {});
  if (found) {
    bool trash = false;
    for (const DuplicateGroup& group : found->groups) {
      for (std::size_t i = 1; i < group.items.size(); ++i) {
        const std::int64_t id = group.items[i].id;
        const std::int64_t ids[] = {id};
        if (trash) {
          auto target = open_duplicate_target(group.items[i].path);
          auto pair = validate_duplicate_group(lib, std::span(&group, 1), id, group.keep_id);
          if (target && pair && recycle_file(pair->target_path, *target, pair->target_stamp, &move_to_trash)) {
            (void)remove_duplicate_items(lib, ids, false);
          }
        } else if (validate_duplicate_group(lib, std::span(&group, 1), id, group.keep_id)) {
          (void)remove_duplicate_items(lib, ids, true);
        }
        trash = !trash;
        (void)::write(report_fd, "x", 1);
      }
    }
  }
  while (::write(report_fd, "x", 1) == 1) {
  }
}

TEST(DuplicateKills, KilledActionsLeaveTheCatalogueMatchingTheDiskAfterARescan) {
  test_trash_home();
  ScratchDir dir;
  const fs::path root = dir.path() / "root";
  const LibraryPaths lib = library_paths(dir.path() / "lib");
  fs::create_directories(dir.path() / "lib");
  const std::vector<std::string> folders{"one", "two", "three"};
  const std::string tag = std::to_string(::getpid());
  std::set<std::string> names;
  for (int g = 0; g < 8; ++g) {
    const Bytes bytes = exif_jpeg(16 + g, 12, "2024:01:02 03:04:05", "Cam", 1, false);
    for (const auto& folder : folders) {
      const std::string name = "kill-" + tag + "-" + folder + "-" + std::to_string(g) + ".jpg";
      write_file(root / folder / name, bytes);
      names.insert(name);
    }
  }
  ScanRig rig;
  const auto scan = [&] {
    return run_scan(lib, root, std::nullopt, false, std::nullopt, rig.control, rig.callback, {});
  };
  ASSERT_TRUE(scan());

  std::mt19937 random(2323);
  for (int kill = 0; kill < 4; ++kill) {
    kill_after_reports([&](int fd) { act_forever(lib, fd); }, std::uniform_int_distribution<int>(0, 4)(random));
  }
  ASSERT_TRUE(scan());

  std::size_t present = 0;
  for (const auto& folder : folders) {
    const std::set<std::string> excluded = read_library_excluded((root / folder).string()).value();
    for (const std::string& name : names) {
      const bool on_disk = fs::exists(root / folder / name);
      if (!on_disk && name.find("-" + folder + "-") == std::string::npos) continue;
      const auto rows = query_rows(lib.library_db,
                                   "SELECT m.id FROM media m JOIN folder f ON f.id = m.folder_id "
                                   "WHERE f.path = '" +
                                       (root / folder).string() + "' AND m.filename = '" + name + "'");
      const bool listed = on_disk && !excluded.contains(name);
      EXPECT_EQ(rows.size(), listed ? 1u : 0u) << folder << "/" << name;
      if (on_disk) {
        ++present;
      } else {
        EXPECT_TRUE(fs::exists(test_trash_files() / name)) << name << " was lost";
      }
    }
  }
  EXPECT_LT(present, names.size());  // the kills let some work through
}

}  // namespace
}  // namespace torvel
