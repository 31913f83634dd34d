// The embedded page files against the built folder they were packed from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/ui_assets/ui_assets.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

// Holds the embedded page files to the folder they were packed from, going only through
// find_ui_asset and ui_asset_paths. One test walks that folder, one fixes known paths with their
// types and follows index.html to its bundle, and one asks for near-miss paths. read_file opens in
// binary mode, so no newline translation can alter the bytes compared.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UiAssets, EveryBuiltFileIsServedByteForByte) {
  // The folder the build packed (app/ui_assets/CMakeLists.txt).
  const fs::path dist = fs::path(TORVEL_BINARY_DIR) / "app/ui_assets/dist";
  ASSERT_TRUE(fs::is_directory(dist)) << dist;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
    const auto asset = find_ui_asset(path);
    ASSERT_TRUE(asset.has_value()) << path;
    EXPECT_EQ(asset->bytes, read_file(entry.path())) << path;
  }
  // The loop shows that each built file is embedded; the equal count adds the reverse, that
  // nothing is embedded without a built file.
  EXPECT_EQ(files, ui_asset_paths().size());
}

TEST(UiAssets, FixedPathsCarryTheirTypes) {
  const std::pair<const char*, const char*> kFixed[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/splash.html", "text/html; charset=utf-8"},
      {"/favicon.png", "image/png"},
      {"/ui/torvel-logo-blue.png", "image/png"},
      {"/ui/folder-photo-128.png", "image/png"},
      {"/fonts/NotoSansJP-variable.woff2", "font/woff2"},
      {"/fonts/LINESeedJP-Bold.woff2", "font/woff2"},
      {"/fonts/OFL-NotoSansJP.txt", "text/plain; charset=utf-8"},
      {"/fonts/OFL.txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [path, mime] : kFixed) {
    const auto asset = find_ui_asset(path);
    ASSERT_TRUE(asset.has_value()) << path;
    EXPECT_EQ(asset->mime, mime) << path;
  }
  // The page's bundle is found through the hashed names index.html names.
  const std::string index(find_ui_asset("/index.html")->bytes);
  for (const std::string ext : {".js", ".css"}) {
    const auto end = index.find(ext + "\"");
    ASSERT_NE(end, std::string::npos) << ext;
    // For a quoted "/assets/a1.js", end is at the dot, rfind goes back to the opening quote and +
    // 1 skips it, leaving /assets/a1.js. Without a match npos + 1 wraps to 0, and the lookup of
    // that long text fails the test.
    const auto start = index.rfind("\"/assets/", end) + 1;
    EXPECT_TRUE(find_ui_asset(index.substr(start, end + ext.size() - start)).has_value()) << ext;
  }
}

TEST(UiAssets, UnknownPathsAreAbsent) {
  // The lookup is by exact path, so a missing or extra slash finds nothing.
  for (const char* path : {"", "/", "index.html", "/index.htm", "/index.html/", "/fonts", "/zzz"}) {
    EXPECT_FALSE(find_ui_asset(path).has_value()) << path;
  }
}

}  // namespace
}  // namespace torvel
