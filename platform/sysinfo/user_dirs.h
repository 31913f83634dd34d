// The user's special folders as the desktop names them: the freedesktop.org user-dirs.dirs file
// that xdg-user-dirs writes at login, in the user's language ("$HOME/画像" for the Pictures folder
// of a Japanese desktop). The folder manager lists them at the top of its tree and the folder
// chooser opens on the Pictures folder. Pure parsing apart from reading the file; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvel {

// One line's folder: `name` is what stands between "XDG_" and "_DIR" ("DESKTOP", "PICTURES",
// "DOWNLOAD", ...), `path` the folder without a trailing slash.
struct UserDir {
  std::string name;
  std::string path;
  friend bool operator==(const UserDir&, const UserDir&) = default;
};

// The folders of user-dirs.dirs `text` for the home folder `home`, in the order of their first
// lines. A line is XDG_NAME_DIR="$HOME/sub" (below `home`) or XDG_NAME_DIR="/abs", blanks allowed
// around the "=" and before the name; inside the quotes a backslash stands for the character after
// it. Comments, blank lines and lines of any other form are skipped. A later line for a name
// replaces the earlier one. A folder that is `home` itself is how a user turns one off: it is left out.
std::vector<UserDir> parse_user_dirs(std::string_view text, const std::string& home);

using EnvRead = std::function<std::optional<std::string>(const char* name)>;

// parse_user_dirs of user-dirs.dirs in XDG_CONFIG_HOME (when set to an absolute path), else in
// $HOME/.config, for home $HOME. None without HOME (or when it is not absolute) or without the file.
std::vector<UserDir> read_user_dirs(const EnvRead& env);

// The folder a folder chooser opens on: the user's Pictures folder (XDG_PICTURES_DIR) when it is
// an existing folder, else $HOME when that is one; none otherwise.
std::optional<std::string> pictures_or_home_folder(const EnvRead& env);

// The process's own environment, for the two above.
std::optional<std::string> process_env_value(const char* name);

}  // namespace torvel
