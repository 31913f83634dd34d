// Writing one exported photo so that its name only ever holds the whole file: the bytes go into a
// staged temporary in the destination folder (output_name.h), and only then get a free name,
// which never replaces a file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <system_error>

#include "indexer/export/export_run.h"

namespace torvel {
namespace {

// A single write may take fewer bytes than offered, so the loop goes on from `written` until the
// span is used up; an empty span is Ok without a system call.
Status<> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so it is reported as EIO; going round again could loop forever
    // without progress.
    if (n <= 0) return Err(std::system_category().message(n < 0 ? errno : EIO));
    written += static_cast<std::size_t>(n);
  }
  return Ok();
}

}  // namespace

Status<> write_export_file(const std::filesystem::path& dir, const std::filesystem::path& source,
                           const std::vector<std::uint8_t>& bytes, ExportStaging staging, NameCursor* cursor) {
  // Asked before anything is staged, so a spent cursor costs no temporary file.
  if (cursor && cursor->exhausted()) return Err("no free name");
  auto staged = stage_output(dir, staging);
  if (!staged) return Err(std::move(staged.error()));
  if (auto done = write_all(staged->fd(), bytes); !done) return done;
  auto named = staged->publish(dir, source, "jpg", cursor);
  if (!named) return Err(std::move(named.error()));
  return Ok();
}

Status<> copy_export_file(const std::filesystem::path& dir, const std::filesystem::path& source,
                          const std::filesystem::path& from, const std::string& extension, NameCursor* cursor) {
  if (cursor && cursor->exhausted()) return Err("no free name");
  // O_NOFOLLOW makes the open fail when the last part of `from` is a symbolic link, so the copy
  // reads only a file that stands there itself.
  const UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return Err(std::system_category().message(errno));
  auto staged = stage_output(dir, ExportStaging::unnamed_first);
  if (!staged) return Err(std::move(staged.error()));
  // One buffer of 1 MiB serves every round, so memory stays the same however large the file is.
  std::vector<std::uint8_t> chunk(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(std::system_category().message(errno));
    // Only the first n bytes are fresh: a short read leaves older data behind them in the buffer.
    if (auto done = write_all(staged->fd(), std::span(chunk).first(static_cast<std::size_t>(n))); !done)
      return done;
  }
  auto named = staged->publish(dir, source, extension, cursor);
  if (!named) return Err(std::move(named.error()));
  return Ok();
}

}  // namespace torvel
