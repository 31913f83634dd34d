// The one course of a write of the face data (faces, persons and their embeddings, the face scan's
// error rows), which the face run and the people commands share: face_update_lock first, then one
// catalogue write under library_writer_lock, then, with face_update_lock still held, what must
// follow the write before another face writer may start (the changed photos' sidecars).
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "indexer/write_locks/write_locks.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/open.h"
#include "library/db/writer_lock.h"
#include "library/i18n/i18n.h"

namespace torvel {

// The follow-up of a face write that has none.
struct NoFaceWriteFollowUp {
  Status<std::string> operator()() const { return Ok(); }
};

// `step(conn)`, which returns a Result or Status of DbError, as one catalogue write on `conn`
// (with_library_write, begun IMMEDIATE) with face_update_lock held, then `then()` (a
// Status<std::string>) after a successful write, face_update_lock still held. With `open_at`,
// `conn` is first opened read-write there, once face_update_lock is taken. The caller holds neither
// lock. Errors, as text: the localised "app.face_lock_unavailable" (face_update_lock poisoned;
// nothing opened or written) and "app.database_write_lock_failed" (library_writer_lock poisoned);
// the open's and the database's texts (the write rolled back); then's own error.
template <class Step, class Then = NoFaceWriteFollowUp>
Status<std::string> write_face_data(Connection& conn, Step&& step, const std::filesystem::path* open_at = nullptr,
                                    Then&& then = {}) {
  auto face_guard = face_update_lock().lock();
  if (!face_guard) return Err(localised("app.face_lock_unavailable"));
  if (open_at != nullptr) {
    auto opened = open_library_db(*open_at);
    if (!opened) return Err(opened.error().text());
    conn = std::move(*opened);
  }
  auto written = with_library_write(
      conn, TransactionMode::Immediate,
      [&]() -> Status<std::string> {
        if (auto done = step(conn); !done) return Err(done.error().text());
        return Ok();
      },
      [] { return localised("app.database_write_lock_failed"); });
  if (!written) return written;
  return then();
}

}  // namespace torvel
