// Reading and replacing the program's state files.
#include "indexer/roots/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace torvel {

// Reads, replaces and removes whole files through POSIX calls, turning errno into an IoError or
// its text. Absence is an ordinary outcome rather than a failure: reading gives nullopt, and
// removing succeeds. Reading checks the type on the open descriptor, so the file examined is the
// file read. Replacing fills and flushes a sibling temporary file and only then renames it over
// the target, so the target is not touched by any earlier failure.
Result<std::optional<std::string>, IoError> read_state_file(const std::filesystem::path& path) {
  // O_NOFOLLOW makes open fail on a symbolic link in the last component. O_NONBLOCK lets open
  // return at once on a FIFO without a writer, which the type check below then rejects.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Err(IoError::from_errno(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = !S_ISREG(st.st_mode) ? (S_ISDIR(st.st_mode) ? EISDIR : EINVAL) : errno;
    ::close(fd);
    return Err(IoError::from_errno(error));
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return Err(IoError::from_errno(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

Status<std::string> replace_state_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path temp = path.string() + ".tmp";
  // A call that failed or was cut short can leave its temporary file behind; without this removal
  // the exclusive create below would fail with EEXIST.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return Err(IoError::from_errno(errno).text());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Err(IoError::from_errno(errno).text());
  std::size_t done = 0;
  // write may accept fewer bytes than offered. If it takes 4096 of 10000, the next round offers
  // the remaining 5904 from offset 4096.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return Err(IoError::from_errno(error).text());
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename; otherwise a crash could leave the new name pointing at content that
  // never reached the disk.
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return Err(IoError::from_errno(error).text());
  }
  if (::close(fd) != 0) return Err(IoError::from_errno(errno).text());
  if (std::rename(temp.c_str(), path.c_str()) != 0) return Err(IoError::from_errno(errno).text());
  return {};
}

Status<std::string> remove_state_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(IoError::from_errno(errno).text());
  return {};
}

}  // namespace torvel
