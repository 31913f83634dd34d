// `folder_manager_settings`, answered on the main thread: the Folder Manager's roots as the
// manifest's loader gives them (file first, table filling in, sorted by path key; a loader failure
// answered as its text).
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "indexer/roots/roots_manifest.h"
#include "library/db/open.h"
#include "app/commands/tests/test_app.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using MainThreadCommands = TestAppCommands;

TEST_F(MainThreadCommands, FolderManagerSettingsListTheStoredRoots) {
  EXPECT_EQ(call("folder_manager_settings"), "ok: []");

  const LibraryPaths& paths = state_->library.paths;
  std::ofstream(paths.roots_json) << serialize_roots_manifest(
      {{"/p/b \"q\" 写真", RootPolicy::Once}, {"/p/a", RootPolicy::Excluded}});
  {
    auto lib = open_library_db(paths.library_db);
    ASSERT_TRUE(lib) << lib.error().text();
    // The file's entry for /p/a wins over the table's; /p/c is known to the table only.
    ASSERT_TRUE(lib->execute_batch("INSERT INTO root (path, policy) VALUES ('/p/c', 2), ('/p/a', 1);"));
  }
  EXPECT_EQ(call("folder_manager_settings", json{{"unknown", 1}}),
            "ok: [{\"path\":\"/p/a\",\"policy\":\"excluded\"},"
            "{\"path\":\"/p/b \\\"q\\\" 写真\",\"policy\":\"once\"},"
            "{\"path\":\"/p/c\",\"policy\":\"always\"}]");

  fs::remove(paths.library_db);
  std::ofstream(paths.library_db) << std::string(4096, 'x');
  const auto failure = load_roots(paths);
  ASSERT_FALSE(failure);
  EXPECT_EQ(call("folder_manager_settings"), "error: " + failure.error());
}

}  // namespace
}  // namespace torvel
