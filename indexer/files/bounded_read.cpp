// Reads that never exceed their bound. Each takes the disk's permit before it opens the file and
// releases it (with the file closed) on every path out.
#include "indexer/files/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace torvel {

Result<int, IoError> open_regular_file(const std::filesystem::path& path, int extra_flags, struct stat* status) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(IoError::from_errno(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return Err(IoError::from_errno(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err(IoError::other(kNotRegularFileText));
  }
  // Reads of a regular file never block on O_NONBLOCK anyway; clearing it keeps the descriptor
  // ordinary for whoever it is handed to. The status flags are the ones just opened with, so they
  // are set without being asked for (F_SETFL ignores the access mode and the open-only flags). A
  // caller that asked for O_NONBLOCK itself keeps it, and saves the call.
  if ((extra_flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, extra_flags);
  if (status != nullptr) *status = st;
  return fd;
}

Result<ReadOnlyFile, IoError> ReadOnlyFile::open(const std::filesystem::path& path, struct stat* status,
                                                 int extra_flags) {
  auto fd = open_regular_file(path, extra_flags, status);
  if (!fd) return Err(std::move(fd.error()));
  return ReadOnlyFile(*fd);
}

Status<IoError> check_regular_file(const std::filesystem::path& path) {
  auto fd = open_regular_file(path);
  if (!fd) return Err(std::move(fd.error()));
  ::close(*fd);
  return {};
}

std::string descriptor_path(const ReadOnlyFile& file) { return "/proc/self/fd/" + std::to_string(file.fd()); }

Result<std::filesystem::path, IoError> descriptor_final_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n < 0) return Err(IoError::from_errno(errno));
  if (static_cast<std::size_t>(n) >= target.size()) return Err(IoError::from_errno(ENAMETOOLONG));
  target.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(std::move(target));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t, IoError> ReadOnlyFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Err(IoError::from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t, IoError> ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    std::uint64_t at = offset + done;
    if (at < offset || at > static_cast<std::uint64_t>(INT64_MAX)) break;  // past any file's end
    ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(IoError::from_errno(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Status<IoError> ReadOnlyFile::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  auto n = read_at(offset, buffer);
  if (!n) return Err(n.error());
  if (*n != buffer.size()) return Err(IoError::unexpected_eof());
  return {};
}

namespace {

// Reads up to `max_bytes` from `offset` of an already permitted path. The buffer is allocated once
// at its final size and never grows.
Result<std::vector<std::uint8_t>, IoError> read_range_unlocked(const std::filesystem::path& path,
                                                               std::uint64_t offset, std::size_t max_bytes) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return Err(file.error());
  std::vector<std::uint8_t> bytes(max_bytes);
  auto n = file->read_at(offset, bytes);
  if (!n) return Err(n.error());
  bytes.resize(*n);
  return bytes;
}

}  // namespace

Result<std::vector<std::uint8_t>, IoError> read_file_limited(const std::filesystem::path& path,
                                                             DiskRegistry& registry) {
  IoPermit permit = registry.acquire(path, IoClass::Background);
  return read_range_unlocked(path, 0, kFileHeadLimit);
}

Result<std::vector<std::uint8_t>, IoError> read_file_limited(const std::filesystem::path& path) {
  return read_file_limited(path, process_disk_registry());
}

Result<std::vector<std::uint8_t>, IoError> read_file_range(const std::filesystem::path& path, std::uint64_t offset,
                                                           std::size_t max_bytes, IoClass io_class) {
  IoPermit permit = acquire_io_permit(path, io_class);
  auto file = ReadOnlyFile::open(path);
  if (!file) return Err(file.error());
  // Never allocate more than the file can give, whatever the caller asked for.
  auto size = file->size();
  if (!size) return Err(size.error());
  std::uint64_t available = offset >= *size ? 0 : *size - offset;
  std::size_t want = available < max_bytes ? static_cast<std::size_t>(available) : max_bytes;
  std::vector<std::uint8_t> bytes(want);
  auto n = file->read_at(offset, bytes);
  if (!n) return Err(n.error());
  bytes.resize(*n);
  return bytes;
}

}  // namespace torvel
