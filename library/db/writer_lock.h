// library_writer_lock: the one process-wide lock that serialises every write transaction on
// library.db, and the settings script and migrations of every read-write open of library.db and
// thumbs.db. It guards no data. It is not re-entrant: never open a read-write connection while
// holding it, since the open takes it itself. Among the process-wide locks it is always taken last.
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
using WriterGuard = Mutex<WriterLockToken>::Guard;

// The process-wide lock itself, for tests and for code that must poll it.
Mutex<WriterLockToken>& library_writer_lock();

// Takes library_writer_lock, blocking; releasing the guard releases the lock. When the lock is
// poisoned it is released at once and the error is E: DbError WriterLockPoisoned for the database
// layer, or (E = std::string) kWriterLockIsPoisonedText for the other writers.
template <class E = DbError>
Result<WriterGuard, E> lock_library_writer() {
  auto guard = library_writer_lock().lock();
  if (!guard) {
    if constexpr (std::is_same_v<E, DbError>) {
      return Err(DbError::writer_lock_poisoned());
    } else {
      return Err(E(kWriterLockIsPoisonedText));
    }
  }
  return std::move(*guard);
}

// The writer convention in one call: takes library_writer_lock, runs `body` in one transaction
// (with_transaction: commit on success, rollback on failure), and releases the lock after the
// commit or rollback. `conn` must already be open: the lock is never held across an open.
// A poisoned lock fails at once with the poisoned error of E (see lock_library_writer).
template <class F>
auto with_library_write(Connection& conn, TransactionMode mode, F&& body) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  using E = typename detail::ResultTraits<R>::Error;
  auto guard = lock_library_writer<E>();
  if (!guard) return Err(std::move(guard.error()));
  return with_transaction(conn, mode, body);
}

}  // namespace torvel
