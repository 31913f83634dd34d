// The folder browser: the top level from the profile folder and the volume roots, and one level
// of subfolders sorted by lower-case name.
#include <gtest/gtest.h>

#include "app/folder_manager/folder_browser.h"
#include "app/library_worker/tests/worker_fixture.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using FolderBrowser = testing::TempLibrary;

// Two folders labelled "Pictures" are expected: the labels agree, but the paths under the home and
// under OneDrive differ, so neither hides the other.
TEST_F(FolderBrowser, TopLevelListsExistingKnownFoldersOfBothBasesThenDrives) {
  const fs::path home = dir_ / "home";
  for (const char* sub : {"Desktop", "Pictures", "OneDrive/Pictures"}) fs::create_directories(home / sub);
  // The last volume root is the home's Desktop again, written with a trailing slash. It has to be
  // recognised as the path already listed and dropped.
  const auto entries = known_folders(home.string(), {}, {"/", "/mnt/data", home.string() + "/Desktop/"});
  EXPECT_EQ(entries, (std::vector<FolderEntry>{{(home / "Desktop").string(), "Desktop"},
                                               {(home / "Pictures").string(), "Pictures"},
                                               {(home / "OneDrive" / "Pictures").string(), "Pictures"},
                                               {"/", "/"},
                                               {"/mnt/data", "/mnt/data"}}));
  // Without a profile neither base folder is tried, and only the volume root is left.
  EXPECT_EQ(known_folders(std::nullopt, {}, {"/"}), (std::vector<FolderEntry>{{"/", "/"}}));
}

// A Japanese desktop's home, whose folders bear none of the table's names but the ones its
// user-dirs.dirs gives: those come first, labelled by kind, then the table's folders that exist.
TEST_F(FolderBrowser, TopLevelListsTheDesktopsOwnUserFoldersFirst) {
  const fs::path home = dir_ / "home";
  // "写真" and "資料" are in no table, so only user-dirs.dirs can lead to them. "ダウンロード" is left
  // uncreated although the file below names it, so it must not be listed.
  for (const char* sub : {"デスクトップ", "写真", "ミュージック", "Videos", "資料"})
    fs::create_directories(home / sub);
  fs::create_directories(home / ".config");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before it is read. Its lines include a kind without a label (MUSIC), a folder that does not
  // exist (DOWNLOAD) and one that points at the home itself (VIDEOS).
  std::ofstream(home / ".config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                        "XDG_DESKTOP_DIR=\"$HOME/デスクトップ\"\n"
                                                        "XDG_DOWNLOAD_DIR=\"$HOME/ダウンロード\"\n"
                                                        "XDG_MUSIC_DIR=\"$HOME/ミュージック\"\n"
                                                        "XDG_PICTURES_DIR=\"$HOME/写真\"\n"
                                                        "XDG_VIDEOS_DIR=\"$HOME/\"\n"
                                                        "XDG_DOCUMENTS_DIR=\"$HOME/資料\"\n";
  // Every variable but HOME reads as unset, so the settings of the machine running the test cannot
  // change the result.
  const EnvRead env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return home.string();
    return std::nullopt;
  };
  // Documents comes before Videos because only the table finds "Videos", after the folders of
  // user-dirs.dirs. "デスクトップ" is in both places and appears once. The home itself, named for
  // VIDEOS, is not expected as an entry.
  EXPECT_EQ(known_folders(home.string(), read_user_dirs(env), {"/", "/media/ann/STICK"}),
            (std::vector<FolderEntry>{{(home / "デスクトップ").string(), "Desktop"},
                                      {(home / "写真").string(), "Pictures"},
                                      {(home / "資料").string(), "Documents"},
                                      {(home / "Videos").string(), "Videos"},
                                      {"/", "/"},
                                      {"/media/ann/STICK", "/media/ann/STICK"}}));
}

TEST_F(FolderBrowser, ChildrenAreFoldersOnlySortedByLowerCaseNameStably) {
  const fs::path top = dir_ / "top";
  // The lower-case keys are "b", "a1", "a", ".hidden" and "b". A dot sorts before letters, and "a"
  // before the longer "a1", which gives the order expected below.
  for (const char* sub : {"b", "A1", "a", ".hidden", "B"}) fs::create_directories(top / sub);
  std::ofstream(top / "c.txt") << "x";
  // The link leads to a folder, so following it would add a sixth name to the five expected.
  fs::create_directory_symlink(top / "b", top / "link");
  // The trailing slash checks the joining of paths: the entry for "a" must still come out with a
  // single slash before its name.
  const auto listed = list_child_folders(top.string() + "/");
  EXPECT_FALSE(listed.error);
  std::vector<std::string> names;
  for (const auto& e : listed.entries) names.push_back(e.name);
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{".hidden", "a", "A1"}));
  // "b" and "B" have the same lower-case form and keep the listing's order, whichever it is.
  EXPECT_EQ(std::set<std::string>(names.begin() + 3, names.end()), (std::set<std::string>{"b", "B"}));
  EXPECT_EQ(listed.entries[1].path, (top / "a").string());

  // A folder that does not exist gives an error text and no entries, and the JSON still carries
  // both keys.
  const auto missing = list_child_folders((dir_ / "nope").string());
  EXPECT_TRUE(missing.entries.empty());
  EXPECT_EQ(missing.error, "Could not open the folder: No such file or directory");
  EXPECT_EQ(serialize_folder_children(missing),
            R"({"entries":[],"error":"Could not open the folder: No such file or directory"})");
}

// The two answers are compared with each other and not with a fixed list, because the top level
// depends on the machine. Only the volume root "/" is expected by name.
TEST_F(FolderBrowser, CommandAnswersTheSameTopLevelForNullAndAbsentPath) {
  testing::AppRun app(lib());
  const auto absent = app.invoke("folder_children", nlohmann::json::object());
  EXPECT_EQ(absent.kind, CommandAnswer::Kind::Json);
  EXPECT_EQ(app.invoke("folder_children", {{"path", nullptr}}).text, absent.text);
  EXPECT_NE(absent.text.find(R"({"path":"/","name":"/"})"), std::string::npos);
  // A path of the wrong type fails as a command, unlike a folder that cannot be opened, whose
  // error travels inside the JSON answer.
  EXPECT_EQ(app.invoke("folder_children", {{"path", 3}}).kind, CommandAnswer::Kind::Failure);
}

}  // namespace
}  // namespace torvel
