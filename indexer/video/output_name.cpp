// Exclusive reservation of export names.
#include "indexer/video/output_name.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace torvel {

std::string output_stem(const std::filesystem::path& source) {
  const std::string name = source.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

Result<std::filesystem::path> claim_free_name(const std::filesystem::path& folder, const std::filesystem::path& source,
                                              const std::string& extension, const NameClaim& claim) {
  const std::string stem = output_stem(source);
  for (int n = 0; n <= 9999; ++n) {
    const std::string name = (n == 0 ? stem : stem + "-" + std::to_string(n)) + "." + extension;
    std::filesystem::path candidate = folder / name;
    auto claimed = claim(candidate);
    if (!claimed) return Err(std::move(claimed.error()));
    if (*claimed) return candidate;
  }
  return Err("no free name");
}

Result<ReservedOutput> free_output_path(const std::filesystem::path& folder, const std::filesystem::path& source,
                                        const std::string& extension) {
  UniqueFd file;
  auto path = claim_free_name(folder, source, extension, [&](const std::filesystem::path& candidate) -> Result<bool> {
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      file = UniqueFd(fd);
      return true;
    }
    if (errno == EEXIST) return false;
    return Err(std::system_category().message(errno));
  });
  if (!path) return Err(std::move(path.error()));
  return ReservedOutput{std::move(*path), std::move(file)};
}

}  // namespace torvel
