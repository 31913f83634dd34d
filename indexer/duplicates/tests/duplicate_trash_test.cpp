/*
 * Checks that recycle_file moves a file only while its path still names the held, unchanged file,
 * and reports success only once that file really lies in the trash. Each test opens a fresh file,
 * records its stamp and passes in a mover: the real one with a call counter, or a fake that leaves
 * the file outside the trash.
 */
#include "indexer/duplicates/duplicate_trash.h"

#include <pthread.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "indexer/duplicates/tests/duplicates_fixture.h"
#include "platform/trash/tests/trash_home.h"

namespace torvel::testing {
namespace {

namespace fs = std::filesystem;

class RecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_trash_home();
    // Trashed files are looked up by name alone in a trash the tests share, so each test needs a
    // name of its own.
    target_path = scratch.path() / ("copy " + std::to_string(++serial) + ".jpg");
    write_file(target_path, "bytes");
    auto opened = open_duplicate_target(target_path.string());
    ASSERT_TRUE(opened);
    target.emplace(std::move(*opened));
    expected = stamp_of(target_path);
  }
  fs::path trashed() const { return test_trash_files() / target_path.filename(); }

  // The real trash, counting its calls and noting the thread it ran on.
  TrashMover counting() {
    // Runs on the thread recycle_file starts. The plain members it writes can be read afterwards
    // because that thread is joined before the call returns.
    return [this](const fs::path& p) {
      ++moves;
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      thread_name = name;
      return move_to_trash(p);
    };
  }

  static inline int serial = 0;
  ScratchFolder scratch;
  fs::path target_path;
  // Optional because a DuplicateTarget has no default constructor and no move assignment; SetUp
  // builds it in place.
  std::optional<DuplicateTarget> target;
  FileStamp expected;
  int moves = 0;
  std::string thread_name;
};

TEST_F(RecycleTest, MovesTheVerifiedFileToTheTrashFromWhereItCanBeRestored) {
  ASSERT_TRUE(recycle_file(target_path.string(), *target, expected, counting()));
  EXPECT_EQ(thread_name, "recycle-file");
  EXPECT_FALSE(fs::exists(target_path));
  ASSERT_TRUE(fs::exists(trashed()));
  EXPECT_TRUE(trashed_original(target_path.filename().string()));
  fs::rename(trashed(), target_path);
  // A rename keeps the file's identity, so equality shows that the same file came back, not a
  // copy.
  EXPECT_EQ(stamp_of(target_path).identity, expected.identity);
}

TEST_F(RecycleTest, AFileReplacedSinceTheReproofIsNeverMoved) {
  // The held descriptor keeps the removed file alive, so the new file cannot reuse its identity
  // even though its bytes are equal.
  fs::remove(target_path);
  write_file(target_path, "bytes");
  EXPECT_FALSE(recycle_file(target_path.string(), *target, expected, counting()));
  EXPECT_EQ(moves, 0);
  EXPECT_TRUE(fs::exists(target_path));
}

TEST_F(RecycleTest, AMoveThatDidNotEndInTheTrashFails) {
  EXPECT_FALSE(recycle_file(target_path.string(), *target, expected,
                            [](const fs::path&) { return Status<std::string>(); }));
  EXPECT_TRUE(fs::exists(target_path));
  // Moved elsewhere than into a trash.
  const fs::path elsewhere = scratch.path() / "elsewhere.jpg";
  // Here the path is empty afterwards, as after a real move, so only the place where the held file
  // ended up can reveal the failure.
  EXPECT_FALSE(recycle_file(target_path.string(), *target, expected, [&](const fs::path& p) {
    fs::rename(p, elsewhere);
    return Status<std::string>();
  }));
}

TEST_F(RecycleTest, AFolderTheFileCannotLeaveFailsAndKeepsIt) {
  ::chmod(scratch.path().c_str(), 0555);
  const bool moved = recycle_file(target_path.string(), *target, expected, counting());
  ::chmod(scratch.path().c_str(), 0755);
  EXPECT_FALSE(moved);
  // Both checks before the move only read, so they pass, and it is the mover that fails.
  EXPECT_EQ(moves, 1);
  EXPECT_TRUE(fs::exists(target_path));
}

TEST_F(RecycleTest, OpensOnlyRegularFilesByTheirCanonicalPath) {
  fs::create_directory(scratch.path() / "dir");
  // The FIFO has no writer, so an open that waited for one would hang the test.
  ASSERT_EQ(::mkfifo((scratch.path() / "fifo").c_str(), 0644), 0);
  for (const std::string& bad : {(scratch.path() / "dir").string(), (scratch.path() / "fifo").string(),
                                 std::string("relative.jpg"), (scratch.path() / "missing").string()}) {
    EXPECT_FALSE(open_duplicate_target(bad)) << bad;
  }
  fs::create_symlink(target_path, scratch.path() / "link.jpg");
  auto through_link = open_duplicate_target((scratch.path() / "link.jpg").string());
  ASSERT_TRUE(through_link);
  EXPECT_EQ(through_link->canonical(), target_path.string());
}

}  // namespace
}  // namespace torvel::testing
