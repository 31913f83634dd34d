/*
 * Applies a user's corrections to the people found by the face scans: naming a person, ignoring a
 * face, moving it to another person or to none, and founding a named person from it. Edits to a
 * face run in a transaction of their own and go by the face's stored row, failing when there is
 * none. Ignoring and moving change the row first and then rebuild the embeddings of the persons
 * concerned from the face table. Names are trimmed before they are stored.
 */
#include "library/faces/people_edits.h"

#include <sqlite3.h>

#include "library/core/utf8.h"
#include "library/faces/face_store.h"
#include "library/faces/face_vectors.h"
#include "library/db/try_db.h"

namespace torvel {
namespace {

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Tells two cases apart: a face that does not exist is an error, a face without a person is an
// empty optional.
Result<std::optional<std::int64_t>, DbError> face_person(Connection& conn, std::int64_t face_id) {
  auto stmt = conn.prepare_cached("SELECT person_id FROM face WHERE id=?1");
  if (!stmt) return Err(std::move(stmt.error()));
  TRY_DB(DbError, stmt->bind_int64(1, face_id));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return Err(no_row_error());
  return stmt->column_optional_int64(0);
}

}  // namespace

// Walks forward once by code point, so a multi-byte space is recognised whole and no character is
// cut. White space between words stays: " Ann  Lee " becomes "Ann  Lee", and text of white space
// only becomes empty.
std::string trim_unicode_space(std::string_view text) {
  std::size_t start = 0;
  std::size_t end = 0;  // one past the last character that is not white space
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8_step(text, i);
    const std::size_t len = step.length;
    const char32_t c = step.code_point;
    if (!white_space(c)) {
      if (!seen) start = i;
      seen = true;
      end = i + len;
    }
    i += len;
  }
  return seen ? std::string(text.substr(start, end - start)) : std::string();
}

// A blank name is stored as NULL, which makes the person unnamed again and thus a candidate for
// new faces in save_face_scan_result. A named person gets suggestions only. The embedding does not
// depend on the name and stays.
Status<DbError> rename_person(Connection& conn, std::int64_t person_id, std::string_view name) {
  const std::string trimmed = trim_unicode_space(name);
  auto stmt = conn.prepare_cached("UPDATE person SET name=?2 WHERE id=?1");
  if (!stmt) return Err(std::move(stmt.error()));
  TRY_DB(DbError, stmt->bind_int64(1, person_id));
  TRY_DB(DbError,
         stmt->bind_optional_text(2, trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed)));
  return stmt->run();
}

Status<DbError> set_face_ignored(Connection& conn, std::int64_t face_id, bool ignored) {
  return with_transaction(conn, TransactionMode::Immediate, [&]() -> Status<DbError> {
    auto person = face_person(conn, face_id);
    if (!person) return Err(std::move(person.error()));
    auto stmt = conn.prepare_cached("UPDATE face SET ignored=?2 WHERE id=?1");
    if (!stmt) return Err(std::move(stmt.error()));
    TRY_DB(DbError, stmt->bind_int64(1, face_id));
    TRY_DB(DbError, stmt->bind_int64(2, ignored ? 1 : 0));
    TRY_DB(DbError, stmt->run());
    // Comes after the update because the rebuild reads the flag from the face table. Ignoring a
    // person's last counting face deletes their embedding, and clearing the flag can bring it
    // back.
    if (*person) TRY_DB(DbError, rebuild_person_embedding(conn, **person));
    return Status<DbError>{};
  });
}

Status<DbError> assign_face_to_person(Connection& conn, std::int64_t face_id,
                                      std::optional<std::int64_t> person_id) {
  return with_transaction(conn, TransactionMode::Immediate, [&]() -> Status<DbError> {
    // Read before the update overwrites it, since the person who loses the face needs a rebuild
    // too.
    auto previous = face_person(conn, face_id);
    if (!previous) return Err(std::move(previous.error()));
    // Both forms clear the suggestion, so a face the user has decided on no longer carries one.
    auto stmt =
        conn.prepare_cached(person_id ? "UPDATE face SET person_id=?2,suggested_person_id=NULL WHERE id=?1"
                                      : "UPDATE face SET person_id=NULL,suggested_person_id=NULL WHERE id=?1");
    if (!stmt) return Err(std::move(stmt.error()));
    TRY_DB(DbError, stmt->bind_int64(1, face_id));
    if (person_id) TRY_DB(DbError, stmt->bind_int64(2, *person_id));
    TRY_DB(DbError, stmt->run());
    if (*previous) TRY_DB(DbError, rebuild_person_embedding(conn, **previous));
    if (person_id) TRY_DB(DbError, rebuild_person_embedding(conn, *person_id));
    return Status<DbError>{};
  });
}

Status<DbError> create_named_person_from_face(Connection& conn, std::int64_t face_id, std::string_view name) {
  const std::string trimmed = trim_unicode_space(name);
  // Refused before the transaction begins, so a blank name writes nothing; a NULL name would make
  // the person an unnamed one.
  if (trimmed.empty()) return Err(DbError::sqlite(SQLITE_RANGE, "Invalid parameter name: name must not be empty"));
  return with_transaction(conn, TransactionMode::Immediate, [&]() -> Status<DbError> {
    std::vector<std::uint8_t> blob;
    {
      auto read = conn.prepare_cached("SELECT embedding FROM face WHERE id=?1");
      if (!read) return Err(std::move(read.error()));
      TRY_DB(DbError, read->bind_int64(1, face_id));
      auto row = read->step();
      if (!row) return Err(std::move(row.error()));
      if (!*row) return Err(no_row_error());
      auto data = read->column_blob(0);
      if (!data) return Err(std::move(data.error()));
      blob = std::move(*data);
    }
    auto insert = conn.prepare_cached("INSERT INTO person(person_key,name) VALUES(?1,?2)");
    if (!insert) return Err(std::move(insert.error()));
    TRY_DB(DbError, insert->bind_text(1, new_person_key()));
    TRY_DB(DbError, insert->bind_text(2, trimmed));
    TRY_DB(DbError, insert->run());
    // Taken right after the insert, as the face's move and the first embedding both need this id.
    const std::int64_t person = conn.last_insert_rowid();
    auto move = conn.prepare_cached("UPDATE face SET person_id=?2,suggested_person_id=NULL WHERE id=?1");
    if (!move) return Err(std::move(move.error()));
    TRY_DB(DbError, move->bind_int64(1, face_id));
    TRY_DB(DbError, move->bind_int64(2, person));
    TRY_DB(DbError, move->run());
    return insert_first_person_embedding(conn, person, blob);
  });
}

}  // namespace torvel
