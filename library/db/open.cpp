// Opening the library's databases: the read-write open with its settings and migration runner,
// and the read-only open.
#include "library/db/open.h"

#include <string>

#include "library/db/writer_lock.h"

namespace torvel {
namespace {

// The connection settings of every read-write open, in this order.
constexpr const char* kSettingsScript =
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA synchronous = NORMAL;\n"
    "PRAGMA foreign_keys = ON;\n"
    "PRAGMA busy_timeout = 5000;\n"
    "PRAGMA mmap_size = 268435456;\n";

constexpr const char* kMmapPragma = "PRAGMA mmap_size = 268435456;";

std::string newer_version_text(std::int64_t version, std::size_t steps) {
  return "database schema version " + std::to_string(version) + " is newer than the latest version " +
         std::to_string(steps) + " this program knows";
}

std::string_view trimmed(std::string_view text) {
  const char* space = " \t\r\n";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

// Applies the missing steps in one transaction, with user_version set inside it, so that a failed
// step leaves the file exactly at its old version. The version is read inside the transaction, so
// a concurrent migrator in another process never makes this one run the steps a second time. When
// `steps_remain` (the version read before said so) the transaction is begun as a writer: it waits
// for that other migrator and then finds the steps done. Otherwise it only reads, and never waits
// for another process's writes.
Status<DbError> run_migrations(Connection& conn, MigrationSteps steps, bool steps_remain) {
  auto fail = [&](std::string description, int code) -> Status<DbError> {
    detail::rollback_transaction(conn);
    return Err(DbError::migration(std::move(description), code));
  };
  if (auto begun =
          detail::begin_transaction(conn, steps_remain ? TransactionMode::Immediate : TransactionMode::Deferred);
      !begun) {
    return Err(DbError::migration("cannot begin the migration: " + begun.error().message, begun.error().code));
  }
  auto version = read_user_version(conn);
  if (!version) return fail("cannot read the schema version: " + version.error().message, version.error().code);
  const auto target = static_cast<std::int64_t>(steps.size());
  if (*version > target) return fail(newer_version_text(*version, steps.size()), 0);
  if (*version < 0) return fail("database schema version " + std::to_string(*version) + " is invalid", 0);
  for (auto step = static_cast<std::size_t>(*version); step < steps.size(); ++step) {
    if (auto applied = conn.execute_batch(steps[step]); !applied) {
      return fail("migration step " + std::to_string(step + 1) + " failed: " + applied.error().message +
                      "; SQL: " + std::string(trimmed(steps[step])),
                  applied.error().code);
    }
  }
  if (*version < target) {
    // The version is our own step count, never outside input.
    if (auto set = conn.execute_batch("PRAGMA user_version = " + std::to_string(target)); !set) {
      return fail("cannot set the schema version: " + set.error().message, set.error().code);
    }
  }
  if (auto committed = detail::commit_transaction(conn); !committed) {
    return fail("cannot commit the migration: " + committed.error().message, committed.error().code);
  }
  return {};
}

Result<Connection, DbError> open_readonly(const std::filesystem::path& path) {
  auto conn = Connection::open(path, kReadOnlyOpenFlags);
  if (!conn) return Err(std::move(conn.error()));
  if (auto timeout = conn->set_busy_timeout(kBusyTimeoutMs); !timeout) return Err(std::move(timeout.error()));
  if (auto mapped = conn->execute_batch(kMmapPragma); !mapped) return Err(std::move(mapped.error()));
  return conn;
}

}  // namespace

Result<int, DbError> read_user_version(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA user_version");
  if (!stmt) return Err(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return 0;
  auto version = stmt->column_int64(0);
  if (!version) return Err(std::move(version.error()));
  return static_cast<int>(*version);
}

Result<Connection, DbError> open_and_migrate(const std::filesystem::path& path, MigrationSteps steps) {
  if (steps.empty()) return Err(DbError::migration("no migration steps are defined for " + path.string()));
  // The lock is released before any early return below drops the connection, so no failed open
  // leaves a connection behind or the lock held.
  auto conn = Connection::open(path, kReadWriteOpenFlags);
  if (!conn) return Err(std::move(conn.error()));
  // The busy timeout is set before the lock is taken: it needs no serialisation, and everything
  // done under the lock then waits out another process's locks instead of failing at once.
  if (auto timeout = conn->set_busy_timeout(kBusyTimeoutMs); !timeout) return Err(std::move(timeout.error()));
  auto settled = with_library_writer_for_open([&]() -> Status<DbError> {
    // A file written by a newer program is refused before the settings script runs: switching a
    // rollback-journal file to WAL would already rewrite its header, and the file must stay
    // byte for byte as it was. This read also turns a file that is not a database into a Sqlite
    // error before anything is written.
    auto version = read_user_version(*conn);
    if (!version) return Err(std::move(version.error()));
    if (*version > static_cast<std::int64_t>(steps.size())) {
      return Err(DbError::migration(newer_version_text(*version, steps.size())));
    }
    if (auto settings = conn->execute_batch(kSettingsScript); !settings) return Err(std::move(settings.error()));
    const bool steps_remain = *version < static_cast<std::int64_t>(steps.size());
    return run_migrations(*conn, steps, steps_remain);
  });
  if (!settled) return Err(std::move(settled.error()));
  return conn;
}

Result<Connection, DbError> open_library_db(const std::filesystem::path& path) {
  return open_and_migrate(path, library_db_steps());
}

Result<Connection, DbError> open_thumbs_db(const std::filesystem::path& path) {
  return open_and_migrate(path, thumbs_db_steps());
}

Result<Connection, DbError> open_library_db_readonly(const std::filesystem::path& path) {
  return open_readonly(path);
}

Result<Connection, DbError> open_thumbs_db_readonly(const std::filesystem::path& path) {
  return open_readonly(path);
}

}  // namespace torvel
