/*
 * Runs move_to_trash against real files and a private trash, checking that a moved file keeps its
 * bytes and original path, and that a missing one yields an error text.
 */
#include "platform/trash/trash.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/trash/tests/trash_home.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MoveToTrash, MovesTheFileIntoTheTrashFromWhereItCanBeRestored) {
  // Each test calls this first, since either may run alone and GIO reads XDG_DATA_HOME once.
  testing::test_trash_home();
  testing::ScratchFolder dir;
  const fs::path file = dir.path() / "copy 1.jpg";
  // The temporary stream closes at the semicolon, so the bytes are written before the move.
  std::ofstream(file) << "bytes";
  ASSERT_TRUE(move_to_trash(file));
  EXPECT_FALSE(fs::exists(file));
  const fs::path trashed = testing::test_trash_files() / "copy 1.jpg";
  ASSERT_TRUE(fs::exists(trashed));
  // The info file names the original place (percent-encoded), so the desktop can restore it.
  EXPECT_EQ(testing::trashed_original("copy 1.jpg"), (dir.path() / "copy%201.jpg").string());
  // A plain rename suffices because both scratch folders are made in the same temporary directory.
  fs::rename(trashed, file);
  EXPECT_EQ(read_all(file), "bytes");
}

TEST(MoveToTrash, FailsWithGiosTextForAFileThatIsNotThere) {
  testing::test_trash_home();
  testing::ScratchFolder dir;
  auto moved = move_to_trash(dir.path() / "missing.jpg");
  ASSERT_FALSE(moved);
  EXPECT_FALSE(moved.error().empty());
}

}  // namespace
}  // namespace torvel
