// Volume roots from the kernel's mount table.
#include "platform/sysinfo/drives.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace torvel {
namespace {

// Decodes the "\ooo" escapes the kernel writes for blanks, tabs, newlines and backslashes.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The bound keeps all three digits inside the field. A backslash with fewer than three
    // characters after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      // The first digit stops at 3 so that the value fits one byte: "\377" gives 3*64 + 7*8 + 7 =
      // 255, and "\040" gives 4*8 = 32, a blank.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// Strictly below one of the folders where user volumes are mounted.
bool is_user_volume(std::string_view point) {
  // The closing slash of each prefix keeps out neighbours such as "/mediashare".
  for (std::string_view top : {"/media/", "/run/media/", "/mnt/"}) {
    if (point.size() > top.size() && point.starts_with(top)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> logical_drives_from_mounts(std::string_view mounts, const ReachableTest& reachable) {
  // Seeding "/" makes the result non-empty even for an empty table. The table's own root line
  // fails is_user_volume, so it adds no second entry.
  std::vector<std::string> drives{"/"};
  std::istringstream lines{std::string(mounts)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string source, mount_point, fs_type;
    if (!(fields >> source >> mount_point >> fs_type)) continue;
    // Decoding comes after the split into fields, since a decoded blank would cut the mount point
    // in two.
    std::string point = unescape_mount_field(mount_point);
    while (point.size() > 1 && point.back() == '/') point.pop_back();
    // The prefix test runs first, so the reachability test is spent only on user volumes.
    if (!is_user_volume(point) || !reachable(point)) continue;
    if (std::find(drives.begin(), drives.end(), point) == drives.end()) {
      drives.push_back(std::move(point));
    }
  }
  return drives;
}

std::vector<std::string> list_logical_drives() {
  std::ifstream file("/proc/self/mounts");
  if (!file) return {"/"};
  std::stringstream text;
  text << file.rdbuf();
  return logical_drives_from_mounts(
      text.str(), [](const std::string& folder) { return ::access(folder.c_str(), R_OK | X_OK) == 0; });
}

bool disable_power_throttling() { return true; }

}  // namespace torvel
