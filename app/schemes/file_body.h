// Files served by the media scheme, whole or by range, without ever holding more than one piece in
// memory: the answer carries a body source that reads the file as the shell pulls it. The file is
// opened and sized before the answer is given, so a missing or unreadable file is known in time to
// answer with a failure status; every piece is read under the disk's interactive read permit,
// taken for that piece only, so a slow reader never keeps the disk from the scans for long.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app/schemes/byte_range.h"
#include "indexer/files/bounded_read.h"
#include "library/core/result.h"
#include "platform/shell/shell.h"

namespace torvel {

// The part of one opened file a request asked for.
struct FileRange {
  ByteRange range;                   // Whole, Partial or Unsatisfiable
  std::uint64_t total = 0;           // the file's size when it was opened
  std::shared_ptr<BodySource> body;  // null for Unsatisfiable
};

// Opens `path` (a regular file only) and picks the part `range` asks for (choose_byte_range).
// Fails with the system's text when the file cannot be opened or sized. A piece that cannot be
// read later, or a file that became shorter, fails that read of the body.
Result<FileRange> open_file_range(const std::filesystem::path& path, std::optional<std::string_view> range);

}  // namespace torvel
