// Writing one exported photo so that its name only ever holds the whole file: the bytes go into a
// staged temporary in the destination folder (output_name.h), and only then get a free name,
// which never replaces a file.
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "indexer/export/export_run.h"

namespace torvel {
namespace {

Status<> write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Err(std::system_category().message(n < 0 ? errno : EIO));
    written += static_cast<std::size_t>(n);
  }
  return Ok();
}

}  // namespace

Status<> write_export_file(const std::filesystem::path& dir, const std::filesystem::path& source,
                           const std::vector<std::uint8_t>& bytes, ExportStaging staging) {
  auto staged = stage_output(dir, staging);
  if (!staged) return Err(std::move(staged.error()));
  if (auto done = write_all(staged->fd(), bytes); !done) return done;
  auto named = staged->publish(dir, source, "jpg");
  if (!named) return Err(std::move(named.error()));
  return Ok();
}

}  // namespace torvel
