// Byte verification of duplicates: decides whether two files that share a size and a fingerprint
// are byte-for-byte identical. The verdict is tied to the stamps the caller took when it
// fingerprinted the files: when either file is not exactly that version, before or after the
// comparison, the result is an error, not a verdict.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>

#include "indexer/files/file_stamp.h"
#include "indexer/files/io_error.h"
#include "indexer/io_budget/io_permit.h"
#include "library/core/result.h"

namespace torvel {

inline constexpr std::size_t kDuplicateCompareChunk = 1048576;

inline constexpr const char* kChangedBeforeVerifyText = "file changed before duplicate byte verification";
inline constexpr const char* kChangedWhileVerifyText = "file changed while verifying duplicate bytes";
inline constexpr const char* kComparisonCancelledText = "duplicate comparison cancelled";

// True when the files at `a` and `b` are identical and both still match their expected stamps,
// false when they differ (at once, without I/O, when the expected sizes differ). Errors: the I/O
// error of an open, a stamp or a read, unchanged; kind Other with kChangedBeforeVerifyText or
// kChangedWhileVerifyText when a file is not the expected version; kind Interrupted with
// kComparisonCancelledText when `cancel` is set at the start of a pass (checked once per 1 MiB
// chunk, never during the final checks). Both disks' background permits are held only while the
// files are opened and checked, while one chunk of each is read, and during the final checks.
// Reads only; any thread; keeps no state.
Result<bool, IoError> verify_duplicate_bytes(const std::filesystem::path& a, const FileStamp& stamp_a,
                                             const std::filesystem::path& b, const FileStamp& stamp_b,
                                             const std::atomic<bool>& cancel);

// The same with the permits of `registry`; `after_pass`, when set, runs after each pass that read
// bytes (tests change a file there).
Result<bool, IoError> verify_duplicate_bytes(const std::filesystem::path& a, const FileStamp& stamp_a,
                                             const std::filesystem::path& b, const FileStamp& stamp_b,
                                             const std::atomic<bool>& cancel, DiskRegistry& registry,
                                             const std::function<void()>& after_pass);

}  // namespace torvel
