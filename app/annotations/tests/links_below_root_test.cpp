// Commands that write into media folders, on folders reached through a link below their root: the
// write is refused for that folder (the answer names it), nothing lands in the link's target, and
// the root itself still takes writes.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/tests/test_app.h"
#include "indexer/roots/roots_manifest.h"
#include "library/db/open.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Two libraries' worth of layout under one root manifest:
//  - root r1 holding no media itself, with the catalogued folder r1/photos, which is then replaced
//    by a link to outside1;
//  - root r2 with photos in r2, r2/a and r2/a/b, then r2/a replaced by a link to outside2, which
//    holds a b/ of its own.
class LinksBelowRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("torvel-links-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    for (const char* sub : {"lib", "r1/photos", "r2/a/b", "outside1", "outside2/b"})
      fs::create_directories(dir_ / sub);
    const LibraryPaths paths = library_paths(dir_ / "lib");
    ASSERT_TRUE(save_roots(paths, {{at("r1"), RootPolicy::Always}, {at("r2"), RootPolicy::Always}}));
    auto lib = open_library_db(paths.library_db);
    ASSERT_TRUE(lib) << lib.error().text();
    ASSERT_TRUE(lib->execute_batch(
        "INSERT INTO folder (id, path, name, sort_key) VALUES (1, '" + at("r1/photos") +
        "', 'photos', ''),"
        " (2, '" +
        at("r2") + "', 'r2', ''), (3, '" + at("r2/a") + "', 'a', ''), (4, '" + at("r2/a/b") +
        "', 'b', '');"
        "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height) VALUES"
        " (1, 1, 'p.jpg', 0, 1, 1, 4, 3), (2, 4, 'b.jpg', 0, 1, 1, 4, 3), (3, 2, 'top.jpg', 0, 1, 1, 4, 3),"
        " (4, 3, 'a.jpg', 0, 1, 1, 4, 3);"));
    state_ = start_test_app(shell_, dir_ / "lib");
    fs::rename(dir_ / "r1/photos", dir_ / "r1/photos.real");
    fs::create_directory_symlink(dir_ / "outside1", dir_ / "r1/photos");
    fs::rename(dir_ / "r2/a", dir_ / "r2/a.real");
    fs::create_directory_symlink(dir_ / "outside2", dir_ / "r2/a");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string at(const char* relative) const { return (dir_ / relative).string(); }

  std::string call(const std::string& name, json args) {
    const CommandAnswer a = shell_.invoke_and_wait(name, CommandPayload(std::move(args)));
    return (a.kind == CommandAnswer::Kind::Failure ? "error: " : "ok: ") + a.text;
  }

  // Every file below `folder`, as paths relative to the test's folder.
  std::vector<std::string> files_below(const char* folder) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / folder)) {
      if (!entry.is_directory()) found.push_back(fs::relative(entry.path(), dir_).string());
    }
    return found;
  }

  fs::path dir_;
  HeadlessShell shell_;
  std::shared_ptr<AppState> state_;
};

TEST_F(LinksBelowRoot, NothingIsWrittenThroughALinkBelowTheRoot) {
  const std::string both = json::array({at("r1/photos"), at("r2/a/b")}).dump();
  struct Case {
    const char* command;
    json args;
    std::string answer;
  };
  const Case cases[] = {
      {"set_rating", {{"ids", {1, 2, 3}}, {"rating", 3}}, "ok: " + both},
      {"edit_tag", {{"ids", {1, 2, 3}}, {"tag", "beach"}, {"add", true}}, "ok: " + both},
      {"rotate", {{"ids", {1, 2, 3}}, {"delta", 90}}, "ok: " + both},
      {"set_star", {{"ids", {1, 2, 3}}, {"star", true}}, "ok: " + both},
      {"set_edit", {{"id", 1}, {"edit", {{"fill", 0.5}}}}, "ok: " + json::array({at("r1/photos")}).dump()},
      {"set_edit", {{"id", 2}, {"edit", {{"fill", 0.5}}}}, "ok: " + json::array({at("r2/a/b")}).dump()},
      {"reset_photo_edits",
       {{"ids", {1, 2}}},
       R"(ok: {"reset":[],"failed":)" + both + R"(,"recovered":[],"needs_rescan":[]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args.dump();
    EXPECT_EQ(files_below("outside1"), std::vector<std::string>{}) << c.command;
    EXPECT_EQ(files_below("outside2"), std::vector<std::string>{}) << c.command;
  }
  EXPECT_EQ(files_below("r1/photos.real"), std::vector<std::string>{});
  EXPECT_EQ(files_below("r2/a.real"), std::vector<std::string>{});
  // The root itself, a real folder, took every annotation of its photo.
  std::ifstream in(dir_ / "r2" / ".lumora-desk.json");
  const json entry = json::parse(in)["files"]["top.jpg"];
  EXPECT_EQ(entry, json({{"rating", 3}, {"rotate", 90}, {"tags", {"beach"}}})) << entry.dump();
}

}  // namespace
}  // namespace torvel
