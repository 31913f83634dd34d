// Construction and texts of DbError.
#include "library/db/db_error.h"

#include <sqlite3.h>

#include "library/i18n/i18n.h"

namespace torvel {

DbError DbError::sqlite(int code, std::string message) {
  return DbError{DbErrorKind::Sqlite, code, std::move(message)};
}

DbError DbError::migration(std::string description, int code) {
  return DbError{DbErrorKind::Migration, code, std::move(description)};
}

// Code 0 and an empty message are placeholders: text() and debug_dump() test the kind first and
// never read them.
DbError DbError::writer_lock_poisoned() { return DbError{DbErrorKind::WriterLockPoisoned, 0, {}}; }

std::optional<std::string> sqlite_cause_text(int code) {
  const char* key = nullptr;
  // The low byte of an extended result code is its primary code: SQLITE_BUSY_SNAPSHOT is 517
  // (0x205), and 0x205 & 0xff gives 5, SQLITE_BUSY.
  switch (code & 0xff) {
    case SQLITE_READONLY: key = "db.read_only"; break;
    case SQLITE_FULL: key = "db.disk_full"; break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: key = "db.locked"; break;
    default: return std::nullopt;
  }
  return translate_message(current_locale(), key);
}

bool is_database_busy(const DbError& error) {
  // Migration errors go on to the code test, so a migration step stopped by a lock counts as busy
  // too; a version problem carries code 0 and does not.
  if (error.kind == DbErrorKind::WriterLockPoisoned) return false;
  const int primary = error.code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::string DbError::text() const {
  if (kind == DbErrorKind::WriterLockPoisoned) return kWriterLockPoisonedText;
  // A Migration error keeps its description even when its code is, say, SQLITE_FULL, so the
  // runner's own words are not replaced by the general text.
  if (kind == DbErrorKind::Sqlite) {
    if (auto cause = sqlite_cause_text(code)) return std::move(*cause);
  }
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
