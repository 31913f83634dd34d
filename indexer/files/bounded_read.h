// Bounded reads of file contents. Every read of the scan and of the metadata readers goes through
// these, so that no file, however large or however it lies about its own sizes, costs more than the
// bound asked for, and every read of a rotating disk is made under that disk's read permit.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "indexer/files/io_error.h"
#include "indexer/io_budget/io_permit.h"
#include "library/core/result.h"

namespace torvel {

// The most read_file_limited() reads: the head of a photo file.
inline constexpr std::size_t kFileHeadLimit = 131072;

inline constexpr const char* kNotRegularFileText = "not a regular file";

// Opens `path` for reading with O_RDONLY | O_CLOEXEC | `extra_flags` and returns the descriptor,
// refusing anything that is not a regular file. The open itself is non-blocking, so a FIFO or a
// device named like a photo or a sidecar can never hang the caller; the flag is cleared again
// before the descriptor is returned unless `extra_flags` holds it. `status`, when given, receives the descriptor's fstat record
// (the check's own, so a caller that needs the file's metadata asks the system once). Fails with
// the system's error, or kNotRegularFileText.
Result<int, IoError> open_regular_file(const std::filesystem::path& path, int extra_flags = 0,
                                       struct stat* status = nullptr);

// A regular file opened for reading (see open_regular_file); closes on destruction. Movable.
class ReadOnlyFile {
 public:
  // Fails with the system's error (e.g. not found, access denied) or kNotRegularFileText.
  // `status` and `extra_flags` as for open_regular_file.
  static Result<ReadOnlyFile, IoError> open(const std::filesystem::path& path, struct stat* status = nullptr,
                                            int extra_flags = 0);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  int fd() const { return fd_; }
  // The current size from fstat.
  Result<std::uint64_t, IoError> size() const;
  // Reads from `offset` until `buffer` is full or the file ends; returns the number of bytes read.
  // Interrupted reads are retried.
  Result<std::size_t, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
  // Reads exactly buffer.size() bytes from `offset`; UnexpectedEof when the file ends first.
  Status<IoError> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const;

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Fails exactly as open_regular_file would, without keeping the file open: for a reader in another
// process (ffmpeg) that opens the path itself, checked right before that process starts.
Status<IoError> check_regular_file(const std::filesystem::path& path);

// The name under which a library that takes only a path (LibRaw, libheif) opens the very file
// behind `file` (/proc/self/fd/N), whatever has been put at the original path since it was
// checked and opened. Valid while `file` stays open.
std::string descriptor_path(const ReadOnlyFile& file);

// The path the kernel names the open descriptor `fd` by: absolute, links followed, the path the
// file had when it was opened unless it has been renamed since. The system's error when it cannot
// be read, ENAMETOOLONG when it is longer than PATH_MAX.
Result<std::filesystem::path, IoError> descriptor_final_path(int fd);

// The first min(file size, 131072) bytes of the file, read under the disk's background permit, which
// is released whatever the outcome. A larger file yields its first 131072 bytes and no error; an
// empty file an empty vector. Fails with the system's error when the file cannot be opened or read.
Result<std::vector<std::uint8_t>, IoError> read_file_limited(const std::filesystem::path& path);
// The same, with the permits of `registry`.
Result<std::vector<std::uint8_t>, IoError> read_file_limited(const std::filesystem::path& path,
                                                             DiskRegistry& registry);

// At most `max_bytes` bytes from `offset` (fewer where the file ends; none past its end), under the
// disk's permit of class `io_class` taken from the process-wide registry. For readers that need a
// part of a file beyond its head (a container's index at its end, a size field deeper in the file).
Result<std::vector<std::uint8_t>, IoError> read_file_range(const std::filesystem::path& path, std::uint64_t offset,
                                                           std::size_t max_bytes, IoClass io_class);

}  // namespace torvel
