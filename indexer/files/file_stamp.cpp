/*
 * Builds stamps from stat records, reached through an open descriptor, a fresh open or a plain
 * path lookup; all share one conversion, so their results compare equal for an unchanged file.
 */
#include "indexer/files/file_stamp.h"

#include <cerrno>

#include "indexer/files/file_time.h"

namespace torvel {

FileStamp file_stamp_from_stat(const struct stat& st) {
  FileStamp stamp;
  stamp.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  // Going through ticks drops digits below 100 ns: 1 s + 123456789 ns becomes 1123456700.
  stamp.modified = stamp_nanos_from_ticks(ticks_from_timespec(st.st_mtim));
  stamp.identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return stamp;
}

Result<FileStamp, IoError> read_file_stamp(const ReadOnlyFile& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return Err(IoError::from_errno(errno));
  return file_stamp_from_stat(st);
}

Result<FileStamp, IoError> read_path_stamp(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return Err(file.error());
  return read_file_stamp(*file);
}

Result<FileStamp, IoError> stat_path_stamp(const std::filesystem::path& path) {
  // Unlike read_path_stamp, this also succeeds for directories and other non-regular files.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Err(IoError::from_errno(errno));
  return file_stamp_from_stat(st);
}

}  // namespace torvel
