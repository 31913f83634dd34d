// The read-only thumbs.db connections the thumb scheme reads stored thumbnails through, opened
// once at start-up and never refilled; each is used by one request at a time under its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "library/core/mutex.h"
#include "library/db/connection.h"

namespace torvel {

struct ThumbReaderPool {
  std::vector<std::unique_ptr<Mutex<Connection>>> readers;  // 0 to 8, in the order opened
  std::atomic<std::uint64_t> next{0};                       // start of the next lookup; wraps
};

inline constexpr int kThumbReaderAttempts = 8;

// Exactly kThumbReaderAttempts read-only opens of `thumbs_db`, each with its memory map set; a
// failed attempt is skipped silently.
std::shared_ptr<ThumbReaderPool> open_thumb_reader_pool(const std::filesystem::path& thumbs_db);

}  // namespace torvel
