// The scan lock between processes: a non-blocking flock retried at the scan lock's pace, so that a
// waiting scan can still be cancelled.
#include "indexer/scan_pipeline/library_scan_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "indexer/files/bounded_read.h"
#include "indexer/files/io_error.h"

namespace torvel {

namespace {

ScanError lock_file_error(const std::filesystem::path& path, const std::string& message) {
  return ScanError::failed(kScanLockFileText + path.string() + ": " + message);
}

ScanError lock_file_error(const std::filesystem::path& path, int err) {
  return lock_file_error(path, IoError::from_errno(err).message);
}

}  // namespace

LibraryScanLock& LibraryScanLock::operator=(LibraryScanLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

LibraryScanLock::~LibraryScanLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path library_scan_lock_path(const LibraryPaths& paths) {
  return paths.library_db.parent_path() / kLibraryScanLockName;
}

Result<LibraryScanLock, ScanError> lock_library_scan(const LibraryPaths& paths, const ScanControl& control,
                                                     Clock& clock, std::chrono::nanoseconds retry) {
  const std::filesystem::path path = library_scan_lock_path(paths);
  // Non-blocking, so that a FIFO planted under the name cannot hang the scan; the flag does not
  // change flock, which is asked without blocking anyway.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return Err(lock_file_error(path, errno));
  LibraryScanLock lock(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(lock_file_error(path, errno));
  if (!S_ISREG(st.st_mode)) return Err(lock_file_error(path, kNotRegularFileText));
  bool said = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK && errno != EINTR) return Err(lock_file_error(path, errno));
    if (!said) {
      std::fprintf(stderr, "%s%s\n", kWaitingForScanText, path.c_str());
      said = true;
    }
    if (control.cancelled()) return Err(ScanError::cancelled());
    clock.sleep_for(retry);
  }
}

}  // namespace torvel
