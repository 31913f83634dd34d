// A connection to one SQLite file and the statements run on it. A Connection belongs to the
// operation that opened it and is used by one thread at a time (it is opened without the engine's
// own mutex). Each connection keeps the kStatementCacheCapacity most recently used prepared
// statements, keyed by their SQL text, so that queries run repeatedly on one connection are
// parsed once.
//
// Opening with the library's flags, settings and migrations is in open.h; this file only wraps
// the engine.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>
#include <utility>
#include <vector>

#include "library/core/result.h"
#include "library/db/db_error.h"

namespace torvel {

// Prepared statements kept per connection: room for every statement one scan runs, so that a
// connection that serves scan after scan prepares each of them once.
inline constexpr std::size_t kStatementCacheCapacity = 64;

class StatementCache;

// One prepared statement. Parameters are numbered from 1 (?1, ?2, ...), columns from 0.
// A Statement must not outlive the Connection that prepared it. A cached statement goes back
// to its connection's cache when destroyed, reset and with its bindings cleared.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding. Text and blobs are copied, so the arguments need not outlive the call.
  Status<DbError> bind_int64(int index, std::int64_t value);
  Status<DbError> bind_double(int index, double value);
  Status<DbError> bind_text(int index, std::string_view value);
  Status<DbError> bind_blob(int index, std::span<const std::uint8_t> value);
  Status<DbError> bind_null(int index);
  // Binds NULL when the value is absent.
  Status<DbError> bind_optional_int64(int index, std::optional<std::int64_t> value);
  Status<DbError> bind_optional_text(int index, const std::optional<std::string>& value);

  // Runs to the next row: true when a row is available, false when the statement is done.
  // Errors carry the engine's code and message.
  Result<bool, DbError> step();
  // Steps until done, for statements that return no rows (or whose rows are not wanted).
  Status<DbError> run();
  // Makes the statement ready to run again; bindings are kept.
  void reset();

  // Column access for the current row. The typed getters check the stored type and fail with a
  // Sqlite DbError (code SQLITE_MISMATCH, "datatype mismatch: ...") instead of converting:
  // column_int64 wants INTEGER, column_double INTEGER or REAL, column_text TEXT, column_blob BLOB.
  // The optional forms also accept NULL.
  int column_count() const;
  int column_type(int index) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
  bool column_is_null(int index) const;
  Result<std::int64_t, DbError> column_int64(int index) const;
  Result<double, DbError> column_double(int index) const;
  Result<std::string, DbError> column_text(int index) const;
  Result<std::vector<std::uint8_t>, DbError> column_blob(int index) const;
  Result<std::optional<std::int64_t>, DbError> column_optional_int64(int index) const;
  Result<std::optional<double>, DbError> column_optional_double(int index) const;
  Result<std::optional<std::string>, DbError> column_optional_text(int index) const;
  Result<std::optional<std::vector<std::uint8_t>>, DbError> column_optional_blob(int index) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, std::string sql, StatementCache* cache)
      : stmt_(stmt), sql_(std::move(sql)), cache_(cache) {}
  void release();
  DbError last_error() const;
  DbError mismatch(int index, const char* wanted) const;

  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;                  // the cache key; empty for an uncached statement
  StatementCache* cache_ = nullptr;  // null for an uncached statement
};

// The single text column of every remaining row of `stmt`, in row order; any row error (or a
// value that is not text) ends it with that error.
Result<std::vector<std::string>, DbError> read_text_column(Statement& stmt);
// The same for a single integer column.
Result<std::vector<std::int64_t>, DbError> read_int64_column(Statement& stmt);
// Steps `stmt` once: the first column of that row as an integer, nullopt when no row is left; a
// step error or a value that is not an integer is the error.
Result<std::optional<std::int64_t>, DbError> read_next_int64(Statement& stmt);

class Connection {
 public:
  Connection();  // an empty value, to be assigned an open connection
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();  // finalises every statement and closes the file

  // Opens `path` with the given sqlite3_open_v2 flags; nothing else is set. A failed open leaves
  // no handle behind. A relative path that would read as a "file:" URI is opened as "./file:...".
  static Result<Connection, DbError> open(const std::filesystem::path& path, int flags);

  // Runs a script of one or more statements without parameters (sqlite3_exec).
  Status<DbError> execute_batch(std::string_view sql);
  // Prepares one statement through the connection's cache of kStatementCacheCapacity.
  Result<Statement, DbError> prepare_cached(std::string_view sql);
  // Prepares one statement outside the cache.
  Result<Statement, DbError> prepare(std::string_view sql);

  Status<DbError> set_busy_timeout(int milliseconds);
  std::int64_t last_insert_rowid() const;
  int changes() const;  // rows changed by the last finished INSERT, UPDATE or DELETE
  bool in_transaction() const;
  // The engine's current error as a Sqlite DbError.
  DbError last_error() const;

  // Statements resting in the cache (not counting ones in use).
  std::size_t cached_statement_count() const;

  sqlite3* handle() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  explicit Connection(sqlite3* db);
  void close();
  sqlite3* db_ = nullptr;
  // Behind a pointer so that the address that cached Statements keep stays put when the
  // Connection moves.
  std::unique_ptr<StatementCache> cache_;
};

// How a transaction begins: "BEGIN DEFERRED" (a reader, or a writer whose first statement writes)
// or "BEGIN IMMEDIATE" (a writer that reads before it writes). A deferred transaction that has
// read cannot wait for another connection's write lock: its upgrade fails with SQLITE_BUSY at once,
// past the busy time-out, whenever another process is writing. An immediate one takes the write
// lock at its start, where the busy time-out applies.
enum class TransactionMode { Deferred, Immediate };

// Turns a DbError into the error type of a caller's Result: DbError itself, a type that is built
// from a DbError (and so can keep its kind), or its text for a text error (or any type
// constructible from std::string).
template <class E>
E error_from_db(DbError error) {
  if constexpr (std::is_same_v<E, DbError>) {
    return error;
  } else if constexpr (std::is_constructible_v<E, const DbError&>) {
    return E(error);
  } else {
    return E(error.text());
  }
}

namespace detail {
Status<DbError> begin_transaction(Connection& conn, TransactionMode mode);
Status<DbError> commit_transaction(Connection& conn);
// Rolls back when a transaction is still open (the engine ends some on its own after an error).
void rollback_transaction(Connection& conn);
// The same three steps for work that runs inside a transaction already open on `conn`: a
// savepoint, released on success or rolled back to on failure.
Status<DbError> begin_savepoint(Connection& conn);
Status<DbError> release_savepoint(Connection& conn);
void rollback_to_savepoint(Connection& conn);

template <class R>
struct ResultTraits;
template <class T, class E>
struct ResultTraits<tl::expected<T, E>> {
  using Error = E;
};
}  // namespace detail

// Runs `body` (returning Result<T, E> or Status<E>) inside one transaction: begins with `mode`,
// commits when the body succeeds, rolls back when the body fails, when COMMIT fails, or when the
// body throws (the exception then goes on). Errors of BEGIN and COMMIT come back as E through
// error_from_db. Called inside a transaction already open on `conn` (a store's own transaction
// within a caller's with_library_write), the body runs in a savepoint of it instead: its writes
// are undone on failure just the same, and become lasting with the outer commit; `mode` is then the
// outer transaction's. Takes no lock; writers of library.db use with_library_write (writer_lock.h).
template <class F>
auto with_transaction(Connection& conn, TransactionMode mode, F&& body) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  using E = typename detail::ResultTraits<R>::Error;
  const bool nested = conn.in_transaction();
  const auto undo = [&] { nested ? detail::rollback_to_savepoint(conn) : detail::rollback_transaction(conn); };
  if (auto begun = nested ? detail::begin_savepoint(conn) : detail::begin_transaction(conn, mode); !begun) {
    return Err(error_from_db<E>(std::move(begun.error())));
  }
  R result = [&]() -> R {
    try {
      return body();
    } catch (...) {
      undo();
      throw;
    }
  }();
  if (!result) {
    undo();
    return result;
  }
  if (auto committed = nested ? detail::release_savepoint(conn) : detail::commit_transaction(conn); !committed) {
    undo();
    return Err(error_from_db<E>(std::move(committed.error())));
  }
  return result;
}

}  // namespace torvel
