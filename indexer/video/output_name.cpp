// Exclusive reservation of export names, and the staged temporaries that get one when whole.
#include "indexer/video/output_name.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace torvel {
namespace {

// Two roads lead to a file under a free name. free_output_path creates the file at that name and
// hands back its open descriptor, while stage_output opens a temporary that the caller fills
// through fd() and then ends with publish. Both searches run in claim_free_name, which counts
// through the candidates and leaves the taking to a callback: an exclusive open or link_to. The
// system call that takes a name also reports EEXIST, so there is no earlier existence check to go
// stale. In StagedOutput an empty named_ means that there is no path to unlink.
std::string system_text(int error) { return std::system_category().message(error); }

// Errors by which open(2) says that the folder's file system, or the kernel, has no unnamed files.
bool no_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

Result<StagedOutput> create_named_temporary(const std::filesystem::path& folder, std::string_view suffix) {
  // Shared by all threads, so with the pid two running exports get different names. A file left by
  // an earlier process with the same pid can still answer EEXIST, and the next number is tried.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A leading dot keeps it out of file managers' views while it exists.
    std::filesystem::path name = folder / (".export-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(counter.fetch_add(1)) + "." + std::string(suffix));
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return StagedOutput(UniqueFd(fd), std::move(name));
    if (errno != EEXIST) return Err(system_text(errno));
  }
  return Err(system_text(EEXIST));
}

}  // namespace

std::string output_stem(const std::filesystem::path& source) {
  const std::string name = source.filename().native();
  const std::size_t dot = name.rfind('.');
  // "a.tar.gz" gives "a.tar", while ".mp4" and "clip" come back unchanged.
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

Result<std::filesystem::path> claim_free_name(const std::filesystem::path& folder,
                                              const std::filesystem::path& source, const std::string& extension,
                                              const NameClaim& claim, NameCursor* cursor) {
  const std::string stem = output_stem(source);
  NameCursor own;
  NameCursor& at = cursor ? *cursor : own;
  for (; !at.exhausted(); ++at.next) {
    const int n = at.next;
    const std::string name = (n == 0 ? stem : stem + "-" + std::to_string(n)) + "." + extension;
    std::filesystem::path candidate = folder / name;
    auto claimed = claim(candidate);
    if (!claimed) return Err(std::move(claimed.error()));
    if (*claimed) {
      // Returning skips the loop's own increment, so the taken number is stepped past here: with
      // "clip.mp4" taken and "clip-1.mp4" free, a caller's cursor goes from 0 to 2.
      ++at.next;
      return candidate;
    }
  }
  return Err("no free name");
}

Result<ReservedOutput> free_output_path(const std::filesystem::path& folder, const std::filesystem::path& source,
                                        const std::string& extension) {
  UniqueFd file;
  auto path =
      claim_free_name(folder, source, extension, [&](const std::filesystem::path& candidate) -> Result<bool> {
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
          // The claim can only answer true or false, so the open descriptor leaves through the
          // captured variable.
          file = UniqueFd(fd);
          return true;
        }
        if (errno == EEXIST) return false;
        return Err(std::system_category().message(errno));
      });
  if (!path) return Err(std::move(path.error()));
  return ReservedOutput{std::move(*path), std::move(file)};
}

StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : fd_(std::move(other.fd_)), named_(std::move(other.named_)) {
  // A moved-from path has an unspecified value. Without the clear, the destructor of `other` could
  // unlink the temporary that this object now owns.
  other.named_.clear();
}

StagedOutput::~StagedOutput() {
  if (!named_.empty()) ::unlink(named_.c_str());
}

Result<bool> StagedOutput::link_to(const std::filesystem::path& candidate) {
  if (named_.empty()) {
    // An unnamed file has no path to link from, so its /proc entry stands in. That entry is a
    // symbolic link, and AT_SYMLINK_FOLLOW makes linkat name the open file instead of the link.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    return Err(system_text(errno));
  }
  if (::link(named_.c_str(), candidate.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return Err(system_text(errno));
  // No hard links here (FAT, some network and FUSE file systems): a rename that refuses to
  // replace does the same in one step.
  if (::renameat2(AT_FDCWD, named_.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
    // The rename used up the hidden name, so nothing is left to unlink. After a successful link
    // both names exist, and publish removes the hidden one.
    named_.clear();
    return true;
  }
  if (errno == EEXIST) return false;
  return Err(system_text(errno));
}

Result<std::filesystem::path> StagedOutput::publish(const std::filesystem::path& folder,
                                                    const std::filesystem::path& source,
                                                    const std::string& extension, NameCursor* cursor) {
  // A failed flush skips the search, so no name is taken and the cursor stays put, but the cleanup
  // below still runs.
  Result<std::filesystem::path> named =
      ::fsync(fd_.get()) != 0
          ? Result<std::filesystem::path>(Err(system_text(errno)))
          : claim_free_name(
                folder, source, extension,
                [&](const std::filesystem::path& candidate) { return link_to(candidate); }, cursor);
  if (!named_.empty()) {
    ::unlink(named_.c_str());
    named_.clear();
  }
  // release() gives up ownership first, so the descriptor is not closed a second time by the
  // destructor. An error already held in `named` wins over one from close.
  if (::close(fd_.release()) != 0 && named) return Err(system_text(errno));
  return named;
}

Result<StagedOutput> stage_output(const std::filesystem::path& folder, ExportStaging staging,
                                  std::string_view suffix) {
  if (staging == ExportStaging::unnamed_first) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) return StagedOutput(UniqueFd(fd), {});
    // Only a lack of unnamed files leads on to the hidden one; other errors, such as EACCES, end
    // the call.
    if (!no_unnamed_files(errno)) return Err(system_text(errno));
  }
  return create_named_temporary(folder, suffix);
}

}  // namespace torvel
