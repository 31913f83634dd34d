// The root a folder is written from: the most specific root of the manifest containing it.
#include "library/catalog/folder_root.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torvel {
namespace {

TEST(FolderWriteRoot, IsTheMostSpecificRootContainingTheFolder) {
  const std::vector<std::string> roots = {"/photos", "/photos/trips/", "/other", "/photos/trips"};
  struct Case {
    const char* folder;
    const char* root;
  };
  const Case cases[] = {
      {"/photos", "/photos"},
      {"/photos/2024/a", "/photos"},
      {"/photos/trips/rome", "/photos/trips"},  // the later of two spellings of one root
      {"/photos2/a", "/"},                      // no root contains it: every link on its path is refused
      {"/elsewhere", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(folder_write_root(roots, c.folder), c.root) << c.folder;
  EXPECT_EQ(folder_write_root(std::vector<std::string>{}, "/photos"), "/");
}

}  // namespace
}  // namespace torvel
