// Whole scans of trees that name things the catalogue cannot store as they are: file and folder
// names that are not valid UTF-8, and folders so deep that their paths pass PATH_MAX. Each must be
// left out and named, never merged with another entry, and never fail the rest of the scan.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "indexer/scan_pipeline/run_scan.h"
#include "indexer/scan_pipeline/tests/scan_fixture.h"

namespace torvel {
namespace {

using namespace torvel::testing;

// Removes the entry `name` of the folder open at `parent_fd` and everything under it, relative to
// descriptors all the way down: a tree deeper than PATH_MAX cannot be removed by path.
void remove_tree_at(int parent_fd, const std::string& name) {
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlinkat(parent_fd, name.c_str(), 0);
    return;
  }
  DIR* dir = ::fdopendir(fd);
  std::vector<std::string> children;
  while (const dirent* d = ::readdir(dir)) {
    const std::string child = d->d_name;
    if (child != "." && child != "..") children.push_back(child);
  }
  for (const std::string& child : children) remove_tree_at(::dirfd(dir), child);
  ::closedir(dir);
  ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR);
}

void write_at(int dir_fd, const std::string& name, const Bytes& bytes) {
  const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

class UnusualPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "root";
    lib_ = library_paths(dir_.path() / "lib");
    fs::create_directories(root_);
    fs::create_directories(dir_.path() / "lib");
  }

  Result<Stats, ScanError> scan() {
    return run_scan(lib_, root_, std::nullopt, false, std::nullopt, rig_.control, rig_.callback);
  }

  // "folder/name" of every media row, relative to the root, with its size.
  std::set<std::string> catalogued() {
    std::set<std::string> out;
    for (const auto& row : query_rows(lib_.library_db,
                                      "SELECT f.path || '/' || m.filename || '|' || m.size FROM media "
                                      "m JOIN folder f ON f.id = m.folder_id")) {
      out.insert(row.substr(root_.string().size() + 1));
    }
    return out;
  }

  ScratchDir dir_;
  fs::path root_;
  LibraryPaths lib_;
  ScanRig rig_;
};

// Three names that all read "a\uFFFD.jpg" once converted became one row, two files disappeared and
// every rescan rewrote it. Now only the well-formed one is catalogued, under its own size; the two
// others and the folder with an ill-formed name are named on standard error, and the rows an
// earlier scan stored for that folder (under its converted name) are kept with their annotations.
TEST_F(UnusualPaths, NamesThatAreNotUtf8AreNeverMerged) {
  write_file(root_ / "a\xFF.jpg", Bytes(11, 1));
  write_file(root_ / "a\xFE.jpg", Bytes(12, 1));
  write_file(root_ / "a\xEF\xBF\xBD.jpg", Bytes(13, 1));
  write_file(root_ / "e\xFF" / "z.jpg", Bytes(14, 1));
  exec_sql(lib_.library_db,
           "INSERT INTO folder (id, path, name, sort_key) VALUES (7, '" + root_.string() +
               "/e\xEF\xBF\xBD', 'e\xEF\xBF\xBD', '');"
               "INSERT INTO media (folder_id, filename, kind, size, mtime, width, height, rating) "
               "VALUES (7, 'z.jpg', 0, 14, 1, 0, 0, 4);");

  ::testing::internal::CaptureStderr();
  auto first = scan();
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(catalogued(), (std::set<std::string>{"a\xEF\xBF\xBD.jpg|13", "e\xEF\xBF\xBD/z.jpg|14"}));
  EXPECT_EQ(query_rows(lib_.library_db, "SELECT rating FROM media WHERE filename = 'z.jpg'"),
            std::vector<std::string>{"4"});
  EXPECT_EQ(first->removed, 0u);
  for (const std::string& named :
       {root_.string() + "/a\\xFF.jpg", root_.string() + "/a\\xFE.jpg", root_.string() + "/e\\xFF"}) {
    EXPECT_NE(said.find(": " + named + "\n"), std::string::npos) << said;
  }

  const auto settled = catalogue_snapshot(lib_);
  auto again = scan();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->updated, 0u);
  EXPECT_EQ(again->removed, 0u);
  EXPECT_EQ(catalogue_snapshot(lib_), settled);
}

// A folder below PATH_MAX whose path leaves no room for its entries' names, and everything deeper,
// is left out like a folder that cannot be listed; what lies above it is catalogued as usual.
TEST_F(UnusualPaths, FoldersDeeperThanPathMaxAreLeftOut) {
  const std::string level(200, 'd');
  const Bytes photo = exif_jpeg(8, 8, "2024:01:01 00:00:00", "Deep", 1, false);
  write_file(root_ / "top.jpg", photo);
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int root_fd = ::dup(fd);
  std::size_t depth = root_.string().size();
  while (depth <= PATH_MAX + 400) {
    ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
    const int child = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(child, 0);
    ::close(fd);
    fd = child;
    depth += 1 + level.size();
    write_at(fd, "p.jpg", photo);
  }
  ::close(fd);

  ::testing::internal::CaptureStderr();
  auto stats = scan();
  const std::string said = ::testing::internal::GetCapturedStderr();
  std::set<std::string> rows;
  if (stats) rows = catalogued();
  const auto settled = catalogue_snapshot(lib_);
  auto again = scan();
  remove_tree_at(root_fd, level);
  ::close(root_fd);

  ASSERT_TRUE(stats) << stats.error().message;
  const std::string size = "|" + std::to_string(photo.size());
  EXPECT_TRUE(rows.count("top.jpg" + size));
  EXPECT_TRUE(rows.count(level + "/p.jpg" + size));
  for (const std::string& row : rows) {
    EXPECT_LT(root_.string().size() + 1 + row.size() - size.size(), std::size_t{PATH_MAX}) << row;
  }
  const std::string line = "[scan] folder path is too long; its catalogue rows are kept: ";
  EXPECT_NE(said.find(line + root_.string() + "/" + level), std::string::npos) << said;
  EXPECT_EQ(said.find(line), said.rfind(line)) << "only the first folder without room is named";
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->updated, 0u);
  EXPECT_EQ(catalogue_snapshot(lib_), settled);
}

}  // namespace
}  // namespace torvel
