// Writing one exported photo so that its name only ever holds the whole file: the bytes go into a
// temporary file in the destination folder, are flushed, and only then get a free name by linking,
// which never replaces a file. A process killed midway leaves no partial picture under a name the
// user sees; an unnamed temporary vanishes with it, a named one (file systems without unnamed
// files) stays as a hidden file.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "indexer/export/export_run.h"
#include "indexer/video/output_name.h"

namespace torvel {
namespace {

std::string system_text(int error) { return std::system_category().message(error); }

// The temporary: `named` is empty for an unnamed file (O_TMPFILE).
struct StagedFile {
  UniqueFd fd;
  std::filesystem::path named;
};

// Errors by which open(2) says that the folder's file system, or the kernel, has no unnamed files.
bool no_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

Result<StagedFile> create_named_temporary(const std::filesystem::path& dir) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A leading dot keeps it out of file managers' views while it exists.
    std::filesystem::path name = dir / (".export-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(counter.fetch_add(1)) + ".tmp");
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return StagedFile{UniqueFd(fd), std::move(name)};
    if (errno != EEXIST) return Err(system_text(errno));
  }
  return Err(system_text(EEXIST));
}

Result<StagedFile> create_temporary(const std::filesystem::path& dir, ExportStaging staging) {
  if (staging == ExportStaging::unnamed_first) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) return StagedFile{UniqueFd(fd), {}};
    if (!no_unnamed_files(errno)) return Err(system_text(errno));
  }
  return create_named_temporary(dir);
}

Status<> write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Err(system_text(n < 0 ? errno : EIO));
    written += static_cast<std::size_t>(n);
  }
  // Flushed before it gets its name, so that after a crash the name holds the whole file or none.
  if (::fsync(fd) != 0) return Err(system_text(errno));
  return Ok();
}

// Gives the temporary the name `candidate` unless that exists: true when it did, false when the
// name is taken.
Result<bool> link_to(StagedFile& staged, const std::filesystem::path& candidate) {
  if (staged.named.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(staged.fd.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    return Err(system_text(errno));
  }
  if (::link(staged.named.c_str(), candidate.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return Err(system_text(errno));
  // No hard links here (FAT, some network and FUSE file systems): a rename that refuses to
  // replace does the same in one step.
  if (::renameat2(AT_FDCWD, staged.named.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
    staged.named.clear();
    return true;
  }
  if (errno == EEXIST) return false;
  return Err(system_text(errno));
}

}  // namespace

Status<> write_export_file(const std::filesystem::path& dir, const std::filesystem::path& source,
                           const std::vector<std::uint8_t>& bytes, ExportStaging staging) {
  auto staged = create_temporary(dir, staging);
  if (!staged) return Err(std::move(staged.error()));
  Status<> done = write_all(staged->fd.get(), bytes);
  if (done) {
    auto named = claim_free_name(dir, source, "jpg",
                                 [&](const std::filesystem::path& candidate) { return link_to(*staged, candidate); });
    if (!named) done = Err(std::move(named.error()));
  }
  if (!staged->named.empty()) ::unlink(staged->named.c_str());
  if (::close(staged->fd.release()) != 0 && done) done = Err(system_text(errno));
  return done;
}

}  // namespace torvel
