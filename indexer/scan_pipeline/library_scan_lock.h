// The scan lock between processes. scan_lock() keeps one process to one scan at a time, but two
// processes on one library (two instances of the program, or torvel-invoke beside it) would still
// scan together and race on the same rows: both find no row for a new folder and both insert it,
// and the second fails with "UNIQUE constraint failed: folder.path". So a scan also holds an
// exclusive flock on a file of ours in the library directory for its whole length. The kernel
// drops the lock with the last descriptor, so a scan that is killed never leaves the library
// locked. A second scan waits for the first, as it waits for scan_lock, and says so once.
#pragma once

#include <chrono>
#include <filesystem>

#include "indexer/scan_store/scan_control.h"
#include "library/core/clock.h"
#include "library/core/result.h"
#include "library/db/library_paths.h"

namespace torvel {

inline constexpr const char* kLibraryScanLockName = "scan.lock";
inline constexpr const char* kWaitingForScanText = "[scan] waiting for another scan of this library: ";
inline constexpr const char* kScanLockFileText = "cannot lock the library for a scan: ";

// The held lock; released (its descriptor closed) on destruction. Movable.
class LibraryScanLock {
 public:
  explicit LibraryScanLock(int fd) : fd_(fd) {}
  LibraryScanLock(LibraryScanLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LibraryScanLock& operator=(LibraryScanLock&& other) noexcept;
  LibraryScanLock(const LibraryScanLock&) = delete;
  LibraryScanLock& operator=(const LibraryScanLock&) = delete;
  ~LibraryScanLock();

 private:
  int fd_ = -1;
};

// The lock file: kLibraryScanLockName beside library.db.
std::filesystem::path library_scan_lock_path(const LibraryPaths& paths);

// Takes the lock of the library, creating its file when missing (never through a link). While
// another process holds it: one line on standard error (kWaitingForScanText and the lock file's
// path) at the first refusal, then a cancel check and clock.sleep_for(retry) before every further
// try. Errors: ScanError::cancelled() when the cancel flag is set while waiting;
// kScanLockFileText, the path, ": " and the system's message when the file cannot be opened or is
// not a regular file. The caller holds scan_lock(), so no two scans of one process ask at once.
Result<LibraryScanLock, ScanError> lock_library_scan(const LibraryPaths& paths, const ScanControl& control,
                                                     Clock& clock, std::chrono::nanoseconds retry);

}  // namespace torvel
