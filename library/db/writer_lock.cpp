// The process-wide writer lock of library.db.
#include "library/db/writer_lock.h"

namespace torvel {

Mutex<WriterLockToken>& library_writer_lock() {
  // Built on first use and never destroyed, so that threads still writing at exit find it alive.
  static auto* lock = new Mutex<WriterLockToken>();
  return *lock;
}

}  // namespace torvel
