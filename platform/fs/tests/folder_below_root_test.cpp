// The component walk below a root: the root is opened as named, links below it are refused.
#include "platform/fs/folder_below_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace torvel {
namespace {

namespace fs = std::filesystem;

class FolderBelowRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("torvel-below-root-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "real" / "a" / "b");
    fs::create_directories(base_ / "outside" / "b");
    std::ofstream(base_ / "real" / "file") << "x";
    fs::create_directory_symlink(base_ / "real", base_ / "named");  // a root named through a link
    fs::create_directory_symlink(base_ / "outside", base_ / "real" / "link");
  }
  void TearDown() override { fs::remove_all(base_); }

  std::string at(const char* relative) const { return (base_ / relative).string(); }

  fs::path base_;
};

// The identity of the folder a descriptor holds.
std::optional<std::pair<dev_t, ino_t>> held(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

std::optional<std::pair<dev_t, ino_t>> named(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

TEST_F(FolderBelowRoot, OpensTheFolderItNamesThroughTheRootOnly) {
  struct Case {
    std::string root, folder, opened;
  };
  const Case cases[] = {
      {at("real"), at("real"), at("real")},
      {at("real") + "/", at("real/a/b/"), at("real/a/b")},
      {at("real"), at("real//a/./b"), at("real/a/b")},
      {at("named"), at("named/a/b"), at("real/a/b")},  // the root itself may be a link
      {"/", at("real/a"), at("real/a")},
  };
  for (const Case& c : cases) {
    auto fd = open_folder_below_root(c.root, c.folder);
    ASSERT_TRUE(fd) << c.folder << ": " << fd.error().text;
    EXPECT_EQ(held(*fd), named(c.opened)) << c.folder;
    EXPECT_EQ(::fcntl(*fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // Read-only and not a path descriptor: it can be locked and listed.
    EXPECT_EQ(::fcntl(*fd, F_GETFL) & (O_ACCMODE | O_PATH), O_RDONLY) << c.folder;
    ::close(*fd);
  }
}

TEST_F(FolderBelowRoot, RefusesLinksBelowTheRootAndPathsOutsideIt) {
  // r/a replaced by a link to a folder that holds b/, as the last component and in the middle.
  fs::rename(base_ / "real" / "a", base_ / "real" / "a.moved");
  fs::create_directory_symlink(base_ / "outside", base_ / "real" / "a");
  struct Case {
    std::string root, folder;
    FolderOpenFailure kind;
    int os_error;
  };
  const Case cases[] = {
      {at("real"), at("real/link"), FolderOpenFailure::BelowLink, 0},
      {at("real"), at("real/a/b"), FolderOpenFailure::BelowLink, 0},
      {at("real"), at("real/a"), FolderOpenFailure::BelowLink, 0},
      {"/", at("named/a.moved"), FolderOpenFailure::BelowLink, 0},  // no root known: no link at all
      {at("real"), at("real/a.moved/../a"), FolderOpenFailure::NotBelowRoot, 0},
      {at("real"), at("realm/a"), FolderOpenFailure::NotBelowRoot, 0},
      {at("real"), at("outside"), FolderOpenFailure::NotBelowRoot, 0},
      {at("real"), at("real/missing"), FolderOpenFailure::Os, ENOENT},
      {at("real"), at("real/file"), FolderOpenFailure::Os, ENOTDIR},
      {at("missing"), at("missing/a"), FolderOpenFailure::Os, ENOENT},
  };
  for (const Case& c : cases) {
    auto fd = open_folder_below_root(c.root, c.folder);
    ASSERT_FALSE(fd) << c.folder;
    EXPECT_EQ(fd.error().kind, c.kind) << c.folder << ": " << fd.error().text;
    EXPECT_EQ(fd.error().os_error, c.os_error) << c.folder;
    EXPECT_FALSE(fd.error().text.empty());
  }
}

}  // namespace
}  // namespace torvel
