// The duplicate fingerprint: a cheap 64-bit hash over a file's size and sampled content, compared
// only within groups of files of equal size and always followed by a byte-by-byte comparison before a
// file is treated as a copy. Small files are hashed whole; large ones by their first and last 64 KiB,
// so no file costs more than 128 KiB of I/O.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "indexer/files/file_stamp.h"
#include "indexer/files/io_error.h"
#include "indexer/io_budget/io_permit.h"
#include "library/core/result.h"

namespace torvel {

// Files up to this size are hashed whole.
inline constexpr std::uint64_t kFingerprintWholeLimit = 131072;
// Larger files are hashed by this many bytes at each end.
inline constexpr std::uint64_t kFingerprintSample = 65536;

inline constexpr const char* kFileChangedWhileFingerprintingText =
    "file changed while reading duplicate fingerprint";

struct DuplicateFingerprint {
  std::uint64_t hash = 0;
  FileStamp stamp;  // the stamp when the reading began
  bool operator==(const DuplicateFingerprint&) const = default;
};

// Reads the file's content under its disk's background permit (taken before the open, released
// once the content has been read) and fingerprints it. Fails with the system's
// error (open, metadata, seek), UnexpectedEof when the file ends before a sample is complete, or kind
// Other with kFileChangedWhileFingerprintingText when its stamp changed during the read, either on
// the open handle or by path (a file renamed over it). No partial fingerprint is ever returned; the
// permit is released and the file closed on every path. Any thread.
Result<DuplicateFingerprint, IoError> read_duplicate_fingerprint(const std::filesystem::path& path);

// The same with the permits of `registry`; `after_content_read`, when set, runs after the content
// has been read and before the second stamp is taken (tests change the file there).
Result<DuplicateFingerprint, IoError> read_duplicate_fingerprint(const std::filesystem::path& path,
                                                                 DiskRegistry& registry,
                                                                 const std::function<void()>& after_content_read);

// The same under the permits of `route`, looked up by the caller for the file's disk: a caller
// that reads many files of one folder looks their disk up once.
Result<DuplicateFingerprint, IoError> read_duplicate_fingerprint(const std::filesystem::path& path,
                                                                 const IoRoute& route);

// A fingerprint together with the final path of the file it was read from (descriptor_final_path
// of the same open descriptor), so that the two cannot describe different files.
struct NamedDuplicateFingerprint {
  DuplicateFingerprint fingerprint;
  std::filesystem::path final_path;
};

// read_duplicate_fingerprint that also names the file; fails as it does, or with the error of
// reading the name.
Result<NamedDuplicateFingerprint, IoError> read_named_duplicate_fingerprint(const std::filesystem::path& path);

// SipHash-1-3 (key zero) of: size as 8 bytes little-endian, the head's length likewise, the head,
// and, only when size is above kFingerprintWholeLimit, the tail's length and the tail.
std::uint64_t fingerprint_hash(std::uint64_t size, std::span<const std::uint8_t> head,
                               std::span<const std::uint8_t> tail);

}  // namespace torvel
