// The mount table.
#include "platform/ntfs/mount_table.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace torvel::ntfs {
namespace {

// Undoes mountinfo's octal escapes, which keep a blank inside a path from splitting its field:
// \040 gives 0 << 6 | 4 << 3 | 0 = 32, a space. A backslash with fewer than three characters after
// it, or with no octal digit next, is copied as it stands.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
      out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Compares whole items between commas, so that an option such as errors=remount-ro does not count
// as "ro".
bool has_ro(const std::string& options) {
  std::stringstream in(options);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item == "ro") return true;
  }
  return false;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(const std::string& text) {
  std::vector<MountEntry> out;
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::stringstream in(line);
    std::vector<std::string> f;
    std::string w;
    while (in >> w) f.push_back(w);
    // The optional fields from index 6 on vary in number, so the lone dash is searched for and the
    // later fields are counted from it; 0 means none was found.
    std::size_t dash = 0;
    for (std::size_t i = 6; i < f.size(); ++i) {
      if (f[i] == "-") {
        dash = i;
        break;
      }
    }
    // Type and source must follow the dash; the super block's options after them may be absent.
    if (dash == 0 || dash + 3 > f.size()) continue;
    MountEntry e;
    e.mount_id = std::atoi(f[0].c_str());
    e.root = unescape(f[3]);
    e.mount_point = unescape(f[4]);
    e.fs_type = f[dash + 1];
    e.source = unescape(f[dash + 2]);
    e.read_only = has_ro(f[5]) || (dash + 3 < f.size() && has_ro(f[dash + 3]));
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<MountEntry>> read_mount_table() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in)
    return Err("io error: " + std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
  std::stringstream all;
  all << in.rdbuf();
  return parse_mountinfo(all.str());
}

std::optional<MountEntry> mount_holding(const std::vector<MountEntry>& mounts, const std::string& path) {
  std::optional<MountEntry> best;
  for (const MountEntry& m : mounts) {
    const std::string& mp = m.mount_point;
    // The slash after the prefix keeps /mnt/a from holding /mnt/ab. The root is a case of its own
    // because its mount point already ends in that slash.
    const bool holds = path == mp || mp == "/" ||
                       (path.size() > mp.size() && path.compare(0, mp.size(), mp) == 0 && path[mp.size()] == '/');
    if (holds && (!best || mp.size() >= best->mount_point.size())) best = m;
  }
  return best;
}

bool is_ntfs_type(const std::string& fs_type) {
  return fs_type == "ntfs" || fs_type == "ntfs3" || fs_type == "fuseblk" || fs_type == "fuse.ntfs-3g" ||
         fs_type == "fuseblk.ntfs-3g" || fs_type == "fuse.ntfs";
}

}  // namespace torvel::ntfs
