// The stamp of a file: whether it is still the same file (identity) with the same content version
// (size, last-write time). The duplicate checks read a stamp before and after they read contents and
// trust what they read only when the stamps agree; the row writer re-checks stamps of duplicate links.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "indexer/files/bounded_read.h"
#include "indexer/files/io_error.h"
#include "library/core/result.h"

namespace torvel {

// The file's identity on its machine: (st_dev, st_ino).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileStamp {
  // Last-write time in nanoseconds since 1970 at 100-ns resolution; absent before 1970.
  std::optional<unsigned __int128> modified;
  // Absent when the system cannot tell.
  std::optional<FileIdentity> identity;
  std::uint64_t size = 0;

  // Equal sizes, both times absent or both equal, both identities absent or both equal.
  bool operator==(const FileStamp&) const = default;
};

// The stamp of a stat record.
FileStamp file_stamp_from_stat(const struct stat& st);

// The stamp of an open file (fstat); the system's error when its metadata cannot be read.
Result<FileStamp, IoError> read_file_stamp(const ReadOnlyFile& file);
// Opens the file for reading, returns its stamp, closes it; the error of the open or of the stamp.
Result<FileStamp, IoError> read_path_stamp(const std::filesystem::path& path);
// The stamp of the file `path` names now (stat, links followed), without opening it: for checking
// that a name still leads to the file already stamped through its descriptor, where the identity
// in the stamp tells the same as an open would. The system's error when the path cannot be looked
// up.
Result<FileStamp, IoError> stat_path_stamp(const std::filesystem::path& path);

}  // namespace torvel
