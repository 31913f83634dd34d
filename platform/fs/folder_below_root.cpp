// The component walk from a root down to a folder.
#include "platform/fs/folder_below_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace torvel {
namespace {

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

FolderOpenError os_error(int error) { return FolderOpenError{FolderOpenFailure::Os, error, std::strerror(error)}; }

// The components of `folder` below `root`; nullopt when it does not lie below the root or climbs
// out of it with "..".
std::optional<std::vector<std::string>> components_below(std::string_view root, std::string_view folder) {
  root = without_trailing_slashes(root);
  folder = without_trailing_slashes(folder);
  if (root.empty() || folder.substr(0, root.size()) != root) return std::nullopt;
  std::string_view rest = folder.substr(root.size());
  // "/photos" does not contain "/photos2"; the root "/" ends in its separator.
  if (!rest.empty() && root.back() != '/' && rest.front() != '/') return std::nullopt;
  std::vector<std::string> parts;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    parts.emplace_back(part);
  }
  return parts;
}

}  // namespace

Result<int, FolderOpenError> open_folder_below_root(std::string_view root, std::string_view folder) {
  auto parts = components_below(root, folder);
  if (!parts) return Err(FolderOpenError{FolderOpenFailure::NotBelowRoot, 0, kFolderNotBelowRootText});
  // The folders on the way are opened for path walking only (search permission is enough); the
  // last one for reading, since its descriptor is locked, flushed and written through.
  auto flags_for = [&](std::size_t index) {
    return (index == parts->size() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC;
  };
  const std::string root_text(without_trailing_slashes(root));
  int fd = ::open(root_text.c_str(), flags_for(0));
  if (fd < 0) return Err(os_error(errno));
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const std::string& name = (*parts)[i];
    const int next = ::openat(fd, name.c_str(), flags_for(i + 1) | O_NOFOLLOW);
    if (next < 0) {
      const int error = errno;
      // A link meets O_NOFOLLOW as ELOOP, or as ENOTDIR where O_PATH would have opened the link itself.
      struct stat st {};
      const bool is_link = (error == ELOOP || error == ENOTDIR) &&
                           ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      ::close(fd);
      if (is_link) return Err(FolderOpenError{FolderOpenFailure::BelowLink, 0, kFolderBelowLinkText});
      return Err(os_error(error));
    }
    ::close(fd);
    fd = next;
  }
  return fd;
}

}  // namespace torvel
