// The fast index through the real program, its helper started directly: with the index switched
// on, scans of a root on a read-only NTFS mount come from the helper's candidates once the volume
// has warmed up, and leave the catalogue the walk made unchanged; switched off, scans walk again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/lifecycle/tests/program_child.h"
#include "indexer/fast_index/tests/ntfs_images.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

struct ScanLine {
  std::string source;
  std::string text;
};

// Every catalogued file: its path, size and modification time, in path order.
std::vector<std::string> catalogue(const fs::path& lib) {
  std::vector<std::string> rows;
  auto db = open_library_db_readonly(library_paths(lib).library_db);
  EXPECT_TRUE(db);
  if (!db) return rows;
  auto st = db->prepare(
      "SELECT f.path || '/' || m.filename || ' ' || m.size || ' ' || m.mtime FROM media m JOIN folder f ON f.id = "
      "m.folder_id ORDER BY 1");
  EXPECT_TRUE(st);
  while (st && st->step().value_or(false)) rows.push_back(st->column_text(0).value_or(""));
  return rows;
}

TEST(FastIndexProgram, ScansUseTheHelperOnceTheVolumeIsWarmAndWalkWhenSwitchedOff) {
  const fs::path dir = fs::temp_directory_path() / ("fi-program-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "lib");
  const fs::path image = dir / "vol.img";
  ASSERT_TRUE(testing::make_ntfs_image(image, 32));
  // 40 folders of 5 photos: more than 32 folders, so the root is not a small one.
  std::string commands = "dir /Photos\n";
  for (int i = 0; i < 40; ++i) {
    commands += "dir /Photos/f" + std::to_string(i) + "\nfiles /Photos/f" + std::to_string(i) + " p 5 jpg\n";
  }
  commands += "journal 31\n";
  ASSERT_TRUE(testing::fill_ntfs_image(image, commands));
  const fs::path mnt = dir / "mnt";
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{dir};  // after the mount below is undone
  testing::NtfsMount mount(image, mnt, true);
  if (!mount.mounted()) GTEST_SKIP() << "ntfs-3g cannot mount here (no /dev/fuse or no permission)";
  const std::string root = (mnt / "Photos").string();

  testing::ProgramChild program(dir / "lib", {"--headless"}, true, {"LUMORA_FAST_INDEX_LAUNCH=direct"});
  const auto command = [&](const std::string& name, const nlohmann::json& args) {
    program.send(nlohmann::json{{"cmd", name}, {"args", args}}.dump());
  };
  const auto next_scan = [&]() -> std::optional<ScanLine> {
    std::optional<ScanLine> found;
    const bool seen = program.wait_error_line([&](const std::string& l) {
      if (l.rfind("[scan] " + root + ": ", 0) != 0) return false;
      const auto at = l.find("enumeration_source: \"");
      const auto from = at + 21;
      found = ScanLine{at == std::string::npos ? "" : l.substr(from, l.find('"', from) - from), l};
      return true;
    });
    return seen ? found : std::nullopt;
  };

  command("add_folder", {{"path", root}});
  auto walked = next_scan();
  ASSERT_TRUE(walked);
  EXPECT_EQ(walked->source, "walk") << walked->text;
  const std::vector<std::string> walked_catalogue = catalogue(dir / "lib");
  EXPECT_EQ(walked_catalogue.size(), 200u);

  // Switching on rescans the roots: the first scan walks while the volume warms up; the scans
  // after the warm-up take the helper's candidates.
  std::optional<ScanLine> fast;
  for (int attempt = 0; attempt < 40 && !fast; ++attempt) {
    command("set_fast_index_enabled", {{"enabled", true}});
    auto scan = next_scan();
    ASSERT_TRUE(scan);
    if (scan->source == "ntfs_candidates") fast = scan;
  }
  ASSERT_TRUE(fast) << ::testing::PrintToString(program.lines());
  EXPECT_NE(fast->text.find("removed: 0"), std::string::npos) << fast->text;
  EXPECT_NE(fast->text.find("files: 200"), std::string::npos) << fast->text;
  EXPECT_EQ(catalogue(dir / "lib"), walked_catalogue);

  command("set_fast_index_enabled", {{"enabled", false}});
  command("add_folder", {{"path", root}});
  auto off = next_scan();
  ASSERT_TRUE(off);
  EXPECT_EQ(off->source, "walk") << off->text;
  program.close_input();
  EXPECT_EQ(program.wait_exit(), 0);
}

}  // namespace
}  // namespace torvel
