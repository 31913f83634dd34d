// The sweep of stale session sockets.
#include "indexer/fast_index/stale_sockets.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

#include "indexer/fast_index/helper_channel.h"

namespace torvel {
namespace {

bool session_socket_name(std::string_view name) {
  constexpr std::string_view kPrefix = "lumora-fast-index-";
  if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + 32) return false;
  for (char c : name.substr(kPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The paths of the bound local sockets: the eighth field of each line after the heading, when a
// line has one. False when the list cannot be read.
bool bound_socket_paths(std::set<std::string>& paths) {
  std::ifstream in("/proc/net/unix");
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 8 && fields >> field; ++i) {
      if (i == 7) paths.insert(field);
    }
  }
  return !in.bad();
}

}  // namespace

std::vector<std::string> remove_stale_fast_index_sockets(uid_t uid) {
  std::vector<std::string> removed;
  auto dir = fast_index_socket_dir(uid, false);
  if (!dir) return removed;
  // The folder is read before the list of bound sockets, so a socket bound by a program that is
  // starting now is in the list whenever its file was seen.
  std::vector<std::string> candidates;
  if (DIR* folder = ::opendir(dir->c_str())) {
    while (const dirent* entry = ::readdir(folder)) {
      if (!session_socket_name(entry->d_name)) continue;
      const std::string path = *dir + "/" + entry->d_name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == uid) candidates.push_back(path);
    }
    ::closedir(folder);
  }
  if (candidates.empty()) return removed;
  std::set<std::string> bound;
  if (!bound_socket_paths(bound)) return removed;
  for (const std::string& path : candidates) {
    if (bound.count(path) == 0 && ::unlink(path.c_str()) == 0) removed.push_back(path);
  }
  return removed;
}

}  // namespace torvel
