// torvel-invoke --decode-grid: a grid answer carries its bytes and their decoded folders and
// records, so a person can read the binary reply.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/tools/tests/tool_runner.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

// The same request runs without and with --decode-grid on a library of one photo. The decoded
// answer must be the plain one with a "grid" key added, so the flag may not change the bytes
// themselves.
TEST(GridTool, DecodeGridPrintsFoldersAndRecords) {
  const fs::path dir = fs::temp_directory_path() / ("torvel-grid-tool-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    // The block closes this connection before the tool opens the same library.
    auto conn = open_library_db(library_paths(dir).library_db);
    ASSERT_TRUE(conn) << conn.error().text();
    // The quarter turn swaps the sides, so the aspect is 3000 / 4000 = 0.75. The colour 1193046 is
    // 0x123456.
    ASSERT_TRUE(conn->execute_batch(
        "INSERT INTO folder (id, path, name, sort_key) VALUES (1, '/p/a', 'a', '');"
        "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height, star, rating, rotate, color)"
        " VALUES (7, 1, 'x.jpg', 0, 1, 1, 4000, 3000, 1, 3, 90, 1193046);"));
  }
  const auto plain = run_tool(dir, "{\"cmd\":\"grid\"}\n");
  const auto decoded = run_tool(dir, "{\"cmd\":\"grid\"}\n", {"--decode-grid"});
  // Removed before the assertions, which would leave the folder behind if they failed.
  fs::remove_all(dir);
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(decoded.size(), 1u);
  // Drops the closing brace so that the "grid" key can follow.
  const std::string bytes = plain[0].substr(0, plain[0].size() - 1);
  EXPECT_EQ(bytes.rfind("{\"bytes\":\"", 0), 0u) << plain[0];
  EXPECT_EQ(decoded[0], bytes +
                            ",\"grid\":{\"folders\":[{\"id\":1,\"name\":\"a\",\"count\":1,\"taken_at\":null}],"
                            "\"records\":[{\"id\":7,\"aspect\":0.75,\"color\":\"#123456\",\"video\":false,"
                            "\"star\":true,\"quarter_turns\":1,\"edited\":false,\"rating\":3}]}}");
}

}  // namespace
}  // namespace torvel
