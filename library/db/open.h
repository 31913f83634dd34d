// The ways of opening the library's databases. There is no connection pool: each operation opens
// what it needs, uses it on its own thread and closes it by dropping the Connection.
//
// Read-write opens create the file, apply the connection settings and bring the schema to its
// latest step, all under library_writer_lock (so never call them while holding it). Read-only
// opens never create a file, take no lock, run no migration, and keep working when the lock is
// poisoned; they rely on start-up having migrated the file.
#pragma once

#include <filesystem>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"
#include "library/db/schema.h"

namespace torvel {

// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX.
inline constexpr int kReadWriteOpenFlags = 0x8046;
// SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX.
inline constexpr int kReadOnlyOpenFlags = 0x8001;
inline constexpr int kBusyTimeoutMs = 5000;

// The shared read-write open: opens (creating the file), sets the 5000 ms busy timeout, takes
// library_writer_lock, runs the settings script (WAL, synchronous NORMAL, foreign keys, busy
// timeout, 256 MiB memory map), applies the missing steps in one transaction, releases the lock.
// Errors: Sqlite (open, busy timeout, settings, a file that is not a database), Migration (a step
// failed: the file keeps its old version; or the file is newer than `steps`: the file is left
// untouched), WriterLockPoisoned. No connection survives a failure. `steps` must not be empty.
Result<Connection, DbError> open_and_migrate(const std::filesystem::path& path, MigrationSteps steps);

// open_and_migrate with the steps of library.db; every writer of library.db opens with this.
Result<Connection, DbError> open_library_db(const std::filesystem::path& path);
// open_and_migrate with the steps of thumbs.db.
Result<Connection, DbError> open_thumbs_db(const std::filesystem::path& path);

// The read-only open: read-only flags, 5000 ms busy timeout, "PRAGMA mmap_size = 268435456;".
// A missing file is a Sqlite error and nothing is created.
Result<Connection, DbError> open_library_db_readonly(const std::filesystem::path& path);
// The same two steps on thumbs.db (the reader pool of the thumb scheme).
Result<Connection, DbError> open_thumbs_db_readonly(const std::filesystem::path& path);

// Reads "PRAGMA user_version".
Result<int, DbError> read_user_version(Connection& conn);

}  // namespace torvel
