// The library directory choice and the three file paths.
#include "library/db/library_paths.h"

#include <gtest/gtest.h>

#include <map>

namespace torvel {
namespace {

TEST(LibraryPaths, JoinsOneSeparatorWithOrWithoutTrailingSlash) {
  struct Case {
    std::string dir;
    std::string library_db, thumbs_db, roots_json;
  };
  // The trailing slash must not be doubled, and an empty directory must give bare relative names;
  // a leading slash there would point at the root of the file system.
  const Case cases[] = {
      {"/home/u/lib", "/home/u/lib/library.db", "/home/u/lib/thumbs.db", "/home/u/lib/roots.json"},
      {"/home/u/lib/", "/home/u/lib/library.db", "/home/u/lib/thumbs.db", "/home/u/lib/roots.json"},
      {"library", "library/library.db", "library/thumbs.db", "library/roots.json"},
      {"", "library.db", "thumbs.db", "roots.json"},
  };
  for (const auto& c : cases) {
    LibraryPaths paths = library_paths(c.dir);
    EXPECT_EQ(paths.library_db.string(), c.library_db) << c.dir;
    EXPECT_EQ(paths.thumbs_db.string(), c.thumbs_db) << c.dir;
    EXPECT_EQ(paths.roots_json.string(), c.roots_json) << c.dir;
  }
}

TEST(LibraryPaths, DirectoryFromEnvironmentTakesFirstThatApplies) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::string expected;
  };
  // The order of the lookups matters, and so does how each treats an empty value. An empty
  // LUMORA_LIB_DIR still wins and gives an empty path, while an empty LOCALAPPDATA or HOME is
  // passed over. A relative XDG_DATA_HOME is passed over too, in favour of HOME. With nothing
  // usable left the result is the relative directory "library".
  const Case cases[] = {
      {{{"LUMORA_LIB_DIR", "/data/lib"}, {"LOCALAPPDATA", "/la"}, {"HOME", "/h"}}, "/data/lib"},
      {{{"LUMORA_LIB_DIR", ""}, {"LOCALAPPDATA", "/la"}, {"HOME", "/h"}}, ""},
      {{{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/h"}}, "/xdg/lumora-desk"},
      {{{"XDG_DATA_HOME", "relative/xdg"}, {"HOME", "/h"}}, "/h/.local/share/lumora-desk"},
      {{{"HOME", "/h"}}, "/h/.local/share/lumora-desk"},
      {{{"HOME", ""}}, "library"},
      {{}, "library"},
  };
  for (const auto& c : cases) {
    // Returns nullopt only for a name missing from the map, so that a variable set to an empty
    // string stays distinct from an unset one.
    auto lookup = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(library_dir_from_env(lookup).string(), c.expected);
  }
}

}  // namespace
}  // namespace torvel
