// library_writer_lock: the one process-wide lock that serialises every write transaction on
// library.db, and the settings script and migrations of every read-write open of library.db and
// thumbs.db. It guards no data. Writers never take it themselves: with_library_write takes it,
// runs their work in one transaction and releases it, and the read-write open takes it through
// with_library_writer_for_open. It is not re-entrant: never open a read-write connection inside
// with_library_write, since the open takes the lock itself.
//
// Among the process-wide locks it is always taken last, in this order and never the other way
// round: the edit operation lock, then (for a duplicate exclusion) the scan lock, then the sidecar
// lock, then library_writer_lock (indexer/write_locks/write_locks.h declares the others). The
// sidecar import of a scan takes the face update lock and the automatic-tag save lock before
// library_writer_lock.
//
// A holder that fails by an exception unwinding through its guard poisons the lock for the rest of
// the process. A poisoned lock is still taken and released at once by each taker, who then fails
// without touching the database. Readers never take it.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "library/core/mutex.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// The text of the writers of scanning, annotations, the thumbnail writer and editing when the
// lock is poisoned (the database layer itself says kWriterLockPoisonedText).
inline constexpr const char* kWriterLockIsPoisonedText = "library database writer lock is poisoned";

struct WriterLockToken {};

// The process-wide lock itself, for tests that poll or poison it. Code takes it only through the
// two functions below.
Mutex<WriterLockToken>& library_writer_lock();

// The error of E for a poisoned lock: DbError WriterLockPoisoned for the database layer, or
// kWriterLockIsPoisonedText for the other writers (any E constructible from that text).
template <class E>
E writer_lock_poisoned_error() {
  if constexpr (std::is_same_v<E, DbError>) {
    return DbError::writer_lock_poisoned();
  } else {
    return E(std::string(kWriterLockIsPoisonedText));
  }
}

// The one way to write the catalogue: takes library_writer_lock (blocking), runs `body` in one
// transaction begun with `mode` (with_transaction: commit on success, rollback on failure or on an
// exception), and releases the lock after the commit or rollback. `body` returns Result<T, E> or
// Status<E>, and so does the call. `conn` must already be open: the lock is never held across an
// open. A poisoned lock fails at once with `poisoned()`, and `body` does not run.
template <class F, class P>
auto with_library_write(Connection& conn, TransactionMode mode, F&& body, P&& poisoned)
    -> std::invoke_result_t<F&> {
  auto guard = library_writer_lock().lock();
  if (!guard) return Err(poisoned());
  return with_transaction(conn, mode, body);
}

// As above, failing on a poisoned lock with writer_lock_poisoned_error of the body's E.
template <class F>
auto with_library_write(Connection& conn, TransactionMode mode, F&& body) -> std::invoke_result_t<F&> {
  using E = typename detail::ResultTraits<std::invoke_result_t<F&>>::Error;
  return with_library_write(conn, mode, std::forward<F>(body), [] { return writer_lock_poisoned_error<E>(); });
}

// For the read-write open alone: runs `work` (returning Result<T, DbError>) with the lock held and
// no transaction, since the connection's settings script cannot run inside one and each migration
// commits on its own. A poisoned lock fails at once with DbError WriterLockPoisoned.
template <class F>
auto with_library_writer_for_open(F&& work) -> std::invoke_result_t<F&> {
  auto guard = library_writer_lock().lock();
  if (!guard) return Err(writer_lock_poisoned_error<DbError>());
  return work();
}

}  // namespace torvel
