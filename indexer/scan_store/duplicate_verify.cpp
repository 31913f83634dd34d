// Byte verification of duplicates. The stamps are checked on the open handles before the
// comparison, and after it both on the handles (a file written to meanwhile) and by path (a path
// that now names another file: replaced, renamed over or moved, which the stamp's identity tells
// without opening it). The comparison reads the stamped size and stops there: a file that grew or
// shrank meanwhile fails the final checks whatever its bytes were.
#include "indexer/scan_store/duplicate_verify.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "indexer/files/bounded_read.h"

namespace torvel {
namespace {

// One read of up to buffer.size() bytes at `offset`; a broken pipe counts as the end of the file.
Result<std::size_t, IoError> read_chunk(const ReadOnlyFile& file, std::uint64_t offset,
                                        std::span<std::uint8_t> buffer) {
  auto count = file.read_at(offset, buffer);
  if (!count && count.error().kind == IoErrorKind::Os && count.error().os_error == EPIPE) {
    return std::size_t{0};
  }
  return count;
}

// The stamp of the open file compared with `expected`: success, the stamp's own error, or
// `changed_text` (kind Other) on a difference.
Status<IoError> check_open(const ReadOnlyFile& file, const FileStamp& expected, const char* changed_text) {
  auto stamp = read_file_stamp(file);
  if (!stamp) return Err(std::move(stamp.error()));
  if (!(*stamp == expected)) return Err(IoError::other(changed_text));
  return {};
}

Status<IoError> check_path(const std::filesystem::path& path, const FileStamp& expected) {
  auto stamp = stat_path_stamp(path);
  if (!stamp) return Err(std::move(stamp.error()));
  if (!(*stamp == expected)) return Err(IoError::other(kChangedWhileVerifyText));
  return {};
}

}  // namespace

Result<bool, IoError> verify_duplicate_bytes(const std::filesystem::path& a, const FileStamp& stamp_a,
                                             const std::filesystem::path& b, const FileStamp& stamp_b,
                                             const std::atomic<bool>& cancel) {
  return verify_duplicate_bytes(a, stamp_a, b, stamp_b, cancel, process_disk_registry(), {});
}

Result<bool, IoError> verify_duplicate_bytes(const std::filesystem::path& a, const FileStamp& stamp_a,
                                             const std::filesystem::path& b, const FileStamp& stamp_b,
                                             const std::atomic<bool>& cancel, DiskRegistry& registry,
                                             const std::function<void()>& after_pass) {
  if (stamp_a.size != stamp_b.size) return false;
  // The two files' disks are looked up once; each pass takes their permits again.
  const IoRoute both = registry.route({a, b});

  IoPermitSet permits = both.acquire(IoClass::Background);
  auto file_a = ReadOnlyFile::open(a);
  if (!file_a) return Err(std::move(file_a.error()));
  auto file_b = ReadOnlyFile::open(b);
  if (!file_b) return Err(std::move(file_b.error()));
  if (auto s = check_open(*file_a, stamp_a, kChangedBeforeVerifyText); !s) return Err(s.error());
  if (auto s = check_open(*file_b, stamp_b, kChangedBeforeVerifyText); !s) return Err(s.error());
  permits.release();

  // No larger than the files: a small pair costs no megabytes to clear.
  const std::size_t chunk =
      static_cast<std::size_t>(std::min<std::uint64_t>(kDuplicateCompareChunk, stamp_a.size));
  std::vector<std::uint8_t> buffer_a(chunk, 0);
  std::vector<std::uint8_t> buffer_b(chunk, 0);
  std::uint64_t offset = 0;
  while (true) {
    if (cancel.load()) return Err(IoError::interrupted(kComparisonCancelledText));
    if (offset >= stamp_a.size) break;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, stamp_a.size - offset));
    permits = both.acquire(IoClass::Background);
    auto count_a = read_chunk(*file_a, offset, std::span(buffer_a).first(want));
    if (!count_a) return Err(std::move(count_a.error()));
    auto count_b = read_chunk(*file_b, offset, std::span(buffer_b).first(want));
    if (!count_b) return Err(std::move(count_b.error()));
    permits.release();
    if (*count_a != *count_b) return false;
    if (std::memcmp(buffer_a.data(), buffer_b.data(), *count_a) != 0) return false;
    if (*count_a == 0) break;
    offset += *count_a;
    if (after_pass) after_pass();
  }

  // The final checks are never cancelled: once both files are at their end the answer is a
  // verdict or a stamp error.
  permits = both.acquire(IoClass::Background);
  if (auto s = check_open(*file_a, stamp_a, kChangedWhileVerifyText); !s) return Err(s.error());
  if (auto s = check_open(*file_b, stamp_b, kChangedWhileVerifyText); !s) return Err(s.error());
  if (auto s = check_path(a, stamp_a); !s) return Err(s.error());
  if (auto s = check_path(b, stamp_b); !s) return Err(s.error());
  return true;
}

}  // namespace torvel
