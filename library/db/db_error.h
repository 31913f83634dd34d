// The error value of the database layer. Every function of library/db that can fail returns a
// DbError; callers that need words (start-up diagnostics, command errors) use text(), and only
// diagnostic dumps name the kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace torvel {

// The text of a WriterLockPoisoned error.
inline constexpr const char* kWriterLockPoisonedText = "library database writer lock was poisoned";

enum class DbErrorKind {
  Sqlite,              // the engine's error: result code and message
  Migration,           // the migration runner's error: a failing step or a version problem
  WriterLockPoisoned,  // library_writer_lock was poisoned by an earlier failure
};

struct DbError {
  DbErrorKind kind = DbErrorKind::Sqlite;
  // The engine's (extended) result code; for a Migration error the code of the engine error it
  // carries, 0 when it carries none (a version problem).
  int code = 0;
  // The engine's message (Sqlite) or the runner's description (Migration); unused otherwise.
  std::string message;

  static DbError sqlite(int code, std::string message);
  static DbError migration(std::string description, int code = 0);
  static DbError writer_lock_poisoned();

  // The text users and logs see: the message without prefix, or kWriterLockPoisonedText. A
  // read-only database, a full disk and a busy or locked database read as the localised
  // "db.read_only", "db.disk_full" and "db.locked" in the process locale of the moment.
  std::string text() const;
};

// The program's own words for an engine error a user can act on, in the process locale of the
// moment: "db.read_only", "db.disk_full" or "db.locked" (busy or locked) for the (extended) result
// code; nothing for any other code, whose engine message is shown as it is.
std::optional<std::string> sqlite_cause_text(int code);

// True when another connection's hold on the database made the step fail (busy or locked,
// extended codes included): the same work may succeed once that hold ends.
bool is_database_busy(const DbError& error);

// "Sqlite", "Migration" or "WriterLockPoisoned".
std::string_view kind_name(DbErrorKind kind);

// The diagnostic form: "Sqlite(code 26): file is not a database".
std::string debug_dump(const DbError& error);

}  // namespace torvel
