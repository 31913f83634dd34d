/*
 * Holds a file open while an outside mover sends it to the trash, then judges the result by the
 * held descriptor instead of trusting the mover's answer alone. Callers open the target first, may
 * read its stamp, and then recycle it; failures come back as an empty optional or false, without a
 * reason.
 */
#include "indexer/duplicates/duplicate_trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <utility>

#include "indexer/duplicates/duplicate_checks.h"
#include "indexer/files/bounded_read.h"
#include "library/core/thread.h"

namespace torvel {
namespace {

std::optional<FileStamp> entry_stamp(const std::string& path) {
  struct stat st {};
  // lstat does not follow a link in the last component, so a link at this path is refused, not
  // resolved.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return file_stamp_from_stat(st);
}

// Where the held file lies now, as the kernel names it.
std::optional<std::filesystem::path> held_location(const DuplicateTarget& target) {
  const std::string link = "/proc/self/fd/" + std::to_string(target.fd());
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink adds no terminator and cuts long names silently, so a completely filled buffer counts
  // as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buffer);
}

// The held file was moved into a trash: TRASH/files/NAME with TRASH/info/NAME.trashinfo.
bool lies_in_trash(const DuplicateTarget& target) {
  auto now = held_location(target);
  // For /t/files/a.jpg the record looked for is /t/info/a.jpg.trashinfo.
  if (!now || now->parent_path().filename() != "files") return false;
  const std::filesystem::path info =
      now->parent_path().parent_path() / "info" / (now->filename().string() + ".trashinfo");
  struct stat st {};
  return ::lstat(info.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The source is left with -1, so the descriptor is closed once, by the new owner.
DuplicateTarget::DuplicateTarget(DuplicateTarget&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), canonical_(std::move(other.canonical_)) {}

DuplicateTarget::~DuplicateTarget() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<DuplicateTarget> open_duplicate_target(std::string_view path) {
  // An embedded NUL would end the path early in the system calls, which would then act on a
  // different name.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  auto canonical = canonical_duplicate_path(std::filesystem::path(std::string(path)));
  if (!canonical) return std::nullopt;
  // The canonical path has no link left to follow; one that appeared since is refused.
  auto fd = open_regular_file(*canonical, O_NOFOLLOW);
  if (!fd) return std::nullopt;
  return DuplicateTarget(*fd, std::move(*canonical));
}

std::optional<FileStamp> held_file_stamp(const DuplicateTarget& target) {
  struct stat st {};
  if (::fstat(target.fd(), &st) != 0) return std::nullopt;
  return file_stamp_from_stat(st);
}

bool recycle_file(const std::string& path, const DuplicateTarget& target, const FileStamp& expected,
                  const TrashMover& mover) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos || !mover) return false;
  const auto held = held_file_stamp(target);
  const auto entry = entry_stamp(path);
  // Descriptor and name must both match the expected stamp, which ties the path given to the mover
  // to the held file.
  if (!held || !entry || !(*held == expected) || !(*entry == expected)) return false;

  bool moved = false;
  NamedThread thread = spawn_named(kRecycleThreadName, [&] { moved = mover(path).has_value(); });
  // `moved` is written by the other thread, so it is read only after a successful join.
  if (!thread.join() || !moved) return false;

  const auto after = held_file_stamp(target);
  if (!after || !(*after == expected)) return false;
  const auto left = entry_stamp(path);
  // A different file that has since taken the old name is accepted; only the same identity shows
  // that the file never left.
  if (left && left->identity == expected.identity) return false;
  return lies_in_trash(target);
}

}  // namespace torvel
