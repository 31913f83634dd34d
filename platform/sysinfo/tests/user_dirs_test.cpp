// The user's special folders from user-dirs.dirs: the line forms xdg-user-dirs writes and reads,
// the file's place, and the folder a chooser opens on.
#include "platform/sysinfo/user_dirs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace torvel {
namespace {

namespace fs = std::filesystem;

// Each case lists the whole expected result in order, so an empty list also proves that nothing
// else slipped through.
TEST(UserDirs, LinesOfTheFileFormat) {
  const struct {
    const char* text;
    std::vector<UserDir> dirs;
  } cases[] = {
      {"XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", {{"PICTURES", "/home/ann/Pictures"}}},
      {"XDG_PICTURES_DIR=\"$HOME/画像\"", {{"PICTURES", "/home/ann/画像"}}},  // no line feed at the end
      {"XDG_DOWNLOAD_DIR=\"/srv/downloads/\"\n", {{"DOWNLOAD", "/srv/downloads"}}},
      {"  \tXDG_DESKTOP_DIR = \"$HOME/My Desktop\"  # mine\n", {{"DESKTOP", "/home/ann/My Desktop"}}},
      {"XDG_VIDEOS_DIR=\"$HOME/Say \\\"cheese\\\" \\\\ \\$HOME\"\n",
       {{"VIDEOS", "/home/ann/Say \"cheese\" \\ $HOME"}}},
      {"# XDG_PICTURES_DIR=\"$HOME/Old\"\n\n", {}},
      {"XDG_PICTURES_DIR=$HOME/Pictures\n", {}},        // unquoted
      {"XDG_PICTURES_DIR='$HOME/Pictures'\n", {}},      // single quotes
      {"XDG_PICTURES_DIR=\"Pictures\"\n", {}},          // relative
      {"XDG_PICTURES_DIR=\"~/Pictures\"\n", {}},        // the shell's tilde is not a form of the file
      {"XDG_PICTURES_DIR=\"${HOME}/Pictures\"\n", {}},  // nor braces
      {"XDG_PICTURES_DIR=\"$HOMEWORK/x\"\n", {}},
      {"XDG_PICTURES_DIR=\"$HOME/Pictures\n", {}},  // the quote never closes
      {"XDG_PICTURES=\"$HOME/Pictures\"\n", {}},
      {"export XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", {}},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_MUSIC_DIR=\"$HOME\"\nXDG_PUBLICSHARE_DIR=\"/home/ann\"\n", {}},  // off
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\r\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\r\n",
       {{"DESKTOP", "/home/ann/Desktop"}, {"PICTURES", "/home/ann/Pictures"}}},
      {"XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_DESKTOP_DIR=\"$HOME/D\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n",
       {{"PICTURES", "/home/ann/B"}, {"DESKTOP", "/home/ann/D"}}},
  };
  for (const auto& c : cases) {
    // Names the text under test when a check in the loop fails.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_user_dirs(c.text, "/home/ann"), c.dirs);
    // A trailing slash on the home folder must change nothing: no "//" before "Pictures", and the
    // entries that equal home are still recognised as turned off.
    EXPECT_EQ(parse_user_dirs(c.text, "/home/ann/"), c.dirs);
  }
}

// Gives a test its own home folder and a made-up environment, so neither the real variables nor
// the real user's files play a part.
class UserDirsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. SetUp clears the folder
    // first in case an earlier process with the same id left one behind.
    base_ = fs::temp_directory_path() / ("torvel-user-dirs-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(home());
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path home() const { return base_ / "home"; }
  EnvRead env() const {
    // The lambda holds a copy of vars_, so an EnvRead is a snapshot. After changing a variable a
    // test has to call env() again to see the change.
    return [vars = vars_](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  fs::path base_;
  std::map<std::string, std::string> vars_;
};

TEST_F(UserDirsFiles, TheFileIsReadFromTheConfigFolderAndTheChooserOpensOnPictures) {
  vars_["HOME"] = home().string();
  // Without a file the list is empty, and the chooser falls back to the home folder, which SetUp
  // created.
  EXPECT_EQ(read_user_dirs(env()), std::vector<UserDir>{});
  EXPECT_EQ(pictures_or_home_folder(env()), home().string());

  write(home() / ".config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/写真\"\n");
  EXPECT_EQ(read_user_dirs(env()), (std::vector<UserDir>{{"PICTURES", (home() / "写真").string()}}));
  EXPECT_EQ(pictures_or_home_folder(env()), home().string());  // named, but not made
  fs::create_directories(home() / "写真");
  EXPECT_EQ(pictures_or_home_folder(env()), (home() / "写真").string());

  const fs::path config = base_ / "config";
  // Both files exist from here on. Getting only "Bilder" shows that the file in XDG_CONFIG_HOME
  // replaces the default one and is not merged with it.
  write(config / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  vars_["XDG_CONFIG_HOME"] = config.string();
  EXPECT_EQ(read_user_dirs(env()), (std::vector<UserDir>{{"PICTURES", (home() / "Bilder").string()}}));
  // "Bilder" was never created, so the chooser goes to home and not to the existing folder that
  // the default file names.
  EXPECT_EQ(pictures_or_home_folder(env()), home().string());
  for (const char* ignored : {"", "config"}) {  // empty or relative: the default place
    vars_["XDG_CONFIG_HOME"] = ignored;
    EXPECT_EQ(read_user_dirs(env()), (std::vector<UserDir>{{"PICTURES", (home() / "写真").string()}}));
  }

  // The default file is still on disk, but without HOME there is nothing to resolve "$HOME"
  // against, so it is not read and the chooser has no fallback either.
  vars_.erase("HOME");
  EXPECT_EQ(read_user_dirs(env()), std::vector<UserDir>{});
  EXPECT_EQ(pictures_or_home_folder(env()), std::nullopt);
  // A relative HOME is refused by its form, before the disk is asked whether such a folder exists.
  vars_["HOME"] = "home";
  EXPECT_EQ(pictures_or_home_folder(env()), std::nullopt);
}

}  // namespace
}  // namespace torvel
