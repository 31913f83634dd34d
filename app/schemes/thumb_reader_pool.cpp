// The thumb scheme's reader pool (thumb_reader_pool.h).
#include "app/schemes/thumb_reader_pool.h"

#include "library/db/open.h"

namespace torvel {

// Failed opens are skipped without an error, so the pool holds from zero to kThumbReaderAttempts
// readers, each behind its own mutex; callers must allow for an empty one.
std::shared_ptr<ThumbReaderPool> open_thumb_reader_pool(const std::filesystem::path& thumbs_db) {
  auto pool = std::make_shared<ThumbReaderPool>();
  for (int attempt = 0; attempt < kThumbReaderAttempts; ++attempt) {
    if (auto conn = open_thumbs_db_readonly(thumbs_db)) {
      pool->readers.push_back(std::make_unique<Mutex<Connection>>(std::move(*conn)));
    }
  }
  return pool;
}

}  // namespace torvel
