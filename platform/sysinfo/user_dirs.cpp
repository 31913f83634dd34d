// Reading user-dirs.dirs as xdg-user-dirs and GLib read it: the file is a shell fragment, but only
// the two quoted forms it is written in are taken, so nothing of it is ever run or expanded.
#include "platform/sysinfo/user_dirs.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace torvel {
namespace {

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The size test keeps "/" itself from becoming empty.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folder of one line, with its name; none for a line of any other form.
std::optional<UserDir> parse_line(std::string_view line, const std::string& home) {
  line = skip_blanks(line);
  if (!line.starts_with("XDG_")) return std::nullopt;
  line.remove_prefix(4);
  // The first "_DIR" ends the name, so "XDG__DIR" has an empty name and is refused.
  const std::size_t end_of_name = line.find("_DIR");
  if (end_of_name == std::string_view::npos || end_of_name == 0) return std::nullopt;
  const std::string_view name = line.substr(0, end_of_name);
  // This also catches a "_DIR" found too late: in XDG_PICTURES="/a_DIR" the supposed name would
  // contain "=", a quote and a slash.
  if (!std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; })) {
    return std::nullopt;
  }
  line = skip_blanks(line.substr(end_of_name + 4));
  if (!line.starts_with('=')) return std::nullopt;
  line = skip_blanks(line.substr(1));
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  std::string path;
  // The character after "$HOME" is checked so that "$HOMEWORK/x" is not taken for home plus
  // "WORK/x". It falls to the next branch, which refuses it for not starting with a slash.
  if (line.starts_with("$HOME") && (line.size() == 5 || line[5] == '/' || line[5] == '"')) {
    path = home;
    line.remove_prefix(5);
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Reading stops at the first unescaped quote, so a trailing comment or a carriage return after
    // it has no effect.
    if (line[i] == '"') {
      closed = true;
      break;
    }
    // Stepping over the backslash copies the next character unexamined, which is why an escaped
    // quote does not close the value.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    path.push_back(line[i]);
  }
  if (!closed) return std::nullopt;
  return UserDir{std::string(name), without_trailing_slashes(std::move(path))};
}

bool is_folder(const std::string& path) {
  // With the error code overload a missing or unreadable path answers false instead of throwing.
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::vector<UserDir> parse_user_dirs(std::string_view text, const std::string& home) {
  // Stripped like the parsed paths, so that the comparison with home at the end works on equal
  // forms.
  const std::string home_folder = without_trailing_slashes(home);
  std::vector<UserDir> dirs;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::optional<UserDir> dir = parse_line(line, home_folder);
    if (!dir) continue;
    auto same = std::find_if(dirs.begin(), dirs.end(), [&](const UserDir& d) { return d.name == dir->name; });
    if (same != dirs.end()) {
      // Only the path is replaced, so the name keeps its first position: PICTURES A, DESKTOP D,
      // PICTURES B gives PICTURES B, then DESKTOP D.
      same->path = std::move(dir->path);
    } else {
      dirs.push_back(std::move(*dir));
    }
  }
  // Done after all lines are read, because a later line that turns a folder off must also remove
  // the earlier path. Skipping such lines in the loop would leave that path in the list.
  std::erase_if(dirs, [&](const UserDir& d) { return d.path == home_folder; });
  return dirs;
}

std::vector<UserDir> read_user_dirs(const EnvRead& env) {
  const std::optional<std::string> home = env("HOME");
  if (!home || !home->starts_with('/')) return {};
  std::optional<std::string> config = env("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is to be ignored.
  if (!config || !config->starts_with('/')) config = *home + "/.config";
  std::ifstream file(*config + "/user-dirs.dirs", std::ios::binary);
  if (!file) return {};
  std::stringstream text;
  text << file.rdbuf();
  return parse_user_dirs(text.str(), *home);
}

std::optional<std::string> pictures_or_home_folder(const EnvRead& env) {
  for (const UserDir& dir : read_user_dirs(env)) {
    // The file may name a folder that does not exist, so the disk is asked before the path is
    // returned.
    if (dir.name == "PICTURES" && is_folder(dir.path)) return dir.path;
  }
  const std::optional<std::string> home = env("HOME");
  if (home && home->starts_with('/') && is_folder(*home)) return home;
  return std::nullopt;
}

std::optional<std::string> process_env_value(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable gives nullopt, while one set to nothing gives an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace torvel
