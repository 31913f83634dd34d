// Construction and texts of DbError.
#include "library/db/db_error.h"

namespace torvel {

DbError DbError::sqlite(int code, std::string message) {
  return DbError{DbErrorKind::Sqlite, code, std::move(message)};
}

DbError DbError::migration(std::string description, int code) {
  return DbError{DbErrorKind::Migration, code, std::move(description)};
}

DbError DbError::writer_lock_poisoned() { return DbError{DbErrorKind::WriterLockPoisoned, 0, {}}; }

std::string DbError::text() const {
  if (kind == DbErrorKind::WriterLockPoisoned) return kWriterLockPoisonedText;
  return message;
}

std::string_view kind_name(DbErrorKind kind) {
  switch (kind) {
    case DbErrorKind::Sqlite: return "Sqlite";
    case DbErrorKind::Migration: return "Migration";
    case DbErrorKind::WriterLockPoisoned: return "WriterLockPoisoned";
  }
  return "Unknown";
}

std::string debug_dump(const DbError& error) {
  std::string out(kind_name(error.kind));
  if (error.kind == DbErrorKind::WriterLockPoisoned) return out;
  out += "(code " + std::to_string(error.code) + "): ";
  out += error.message;
  return out;
}

}  // namespace torvel
