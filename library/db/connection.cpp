// The engine wrapper: connections, the per-connection statement cache and typed column access.
#include "library/db/connection.h"

#include <list>

namespace torvel {

// Idle prepared statements of one connection, most recently used first. A statement in use is
// taken out of the list and put back when its Statement is destroyed, so two users of one SQL text
// at the same time each get a statement of their own.
class StatementCache {
 public:
  StatementCache() = default;
  // The entries are raw handles that clear() finalises, so a copied cache would finalise them
  // twice.
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  // Hands the statement over to the caller. Its entry leaves the list, so a second request for the
  // same text finds nothing and the caller compiles another. Texts are compared byte by byte; an
  // extra space makes a different entry.
  sqlite3_stmt* take(std::string_view sql) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == sql) {
        sqlite3_stmt* stmt = it->second;
        entries_.erase(it);
        return stmt;
      }
    }
    return nullptr;
  }

  // Takes ownership of stmt, whether it is kept or finalised as a duplicate, so the caller must
  // not use it afterwards. A kept statement goes to the front, which leaves the one idle longest
  // at the back, where the surplus over the capacity is removed.
  void put(std::string sql, sqlite3_stmt* stmt) {
    for (const auto& entry : entries_) {
      if (entry.first == sql) {  // a second copy came back; one is enough
        sqlite3_finalize(stmt);
        return;
      }
    }
    entries_.emplace_front(std::move(sql), stmt);
    while (entries_.size() > kStatementCacheCapacity) {
      sqlite3_finalize(entries_.back().second);
      entries_.pop_back();
    }
  }

  // Reaches idle statements only; those in use are not in the list.
  void clear() {
    for (auto& entry : entries_) sqlite3_finalize(entry.second);
    entries_.clear();
  }

  std::size_t size() const { return entries_.size(); }

 private:
  std::list<std::pair<std::string, sqlite3_stmt*>> entries_;
};

namespace {

// SQLite keeps just the latest error of a connection, so this has to run before another call on
// the same handle. With no handle to ask, the error is reported as out of memory.
DbError error_of(sqlite3* db) {
  if (db == nullptr) return DbError::sqlite(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM));
  return DbError::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// Tells whether the rest of a SQL text holds nothing but blanks and semicolons. A comment after
// the first statement's semicolon does not pass, so prepare_one refuses such a text.
bool only_space(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ';') return false;
  }
  return true;
}

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      sql_(std::move(other.sql_)),
      cache_(std::exchange(other.cache_, nullptr)) {}

// Gives back the statement held so far before taking the other's. The source is left with null
// pointers, so its destructor has nothing to release.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    sql_ = std::move(other.sql_);
    cache_ = std::exchange(other.cache_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

// A statement with a cache is put back under its SQL text; one without is finalised. Both pointers
// end up null, so a second call returns at once. The cache must still exist at this point, so a
// cached Statement has to be gone before its Connection is closed.
void Statement::release() {
  if (stmt_ == nullptr) return;
  if (cache_ != nullptr) {
    // A statement left in mid-run could keep a read transaction open while idle, and bindings left
    // in place would carry over to the next user of the same text.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cache_->put(std::move(sql_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cache_ = nullptr;
}

// Asks the connection that the statement belongs to, so it must directly follow the failed call.
DbError Statement::last_error() const { return error_of(sqlite3_db_handle(stmt_)); }

// Builds a text such as "datatype mismatch: column 0 (path) holds TEXT, not INTEGER"; the part in
// brackets is left out when SQLite gives no column name.
DbError Statement::mismatch(int index, const char* wanted) const {
  const char* name = sqlite3_column_name(stmt_, index);
  std::string message = std::string(sqlite3_errstr(SQLITE_MISMATCH)) + ": column " + std::to_string(index);
  if (name != nullptr) message += std::string(" (") + name + ")";
  message += std::string(" holds ") + type_name(sqlite3_column_type(stmt_, index)) + ", not " + wanted;
  return DbError::sqlite(SQLITE_MISMATCH, std::move(message));
}

Status<DbError> Statement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return Err(last_error());
  return {};
}

Status<DbError> Statement::bind_double(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return Err(last_error());
  return {};
}

Status<DbError> Statement::bind_text(int index, std::string_view value) {
  // A zero-length text must still bind as TEXT, not NULL, so never pass a null pointer.
  const char* data = value.data() != nullptr ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's buffer may go away once this
  // returns.
  if (sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return Err(last_error());
  }
  return {};
}

Status<DbError> Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  // An empty span may carry a null pointer, which would bind as NULL; a zeroblob of length 0 keeps
  // the value a BLOB.
  int rc = value.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                         : sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return Err(last_error());
  return {};
}

Status<DbError> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return Err(last_error());
  return {};
}

Status<DbError> Statement::bind_optional_int64(int index, std::optional<std::int64_t> value) {
  return value ? bind_int64(index, *value) : bind_null(index);
}

Status<DbError> Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

// True means that a row is ready to be read, false that the statement has run to its end.
Result<bool, DbError> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Taken before the reset, so that it describes the failed step.
  DbError error = last_error();
  sqlite3_reset(stmt_);  // leaves the statement ready to run again
  return Err(std::move(error));
}

// Steps to the end. Should the statement return rows, they are passed over unread.
Status<DbError> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return Err(std::move(row.error()));
    if (!*row) return {};
  }
}

// Bindings survive a reset, so the statement can run again with the same values.
void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

int Statement::column_type(int index) const { return sqlite3_column_type(stmt_, index); }

bool Statement::column_is_null(int index) const { return column_type(index) == SQLITE_NULL; }

// The stored type is checked first because SQLite would convert without complaint: the text "12ab"
// would read as 12. NULL is a mismatch too; where it is allowed, the optional form is the one to
// call.
Result<std::int64_t, DbError> Statement::column_int64(int index) const {
  if (column_type(index) != SQLITE_INTEGER) return Err(mismatch(index, "INTEGER"));
  return sqlite3_column_int64(stmt_, index);
}

Result<double, DbError> Statement::column_double(int index) const {
  int type = column_type(index);
  // INTEGER is accepted as well, since a stored 5 reads as 5.0 without a change of meaning.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return Err(mismatch(index, "REAL"));
  return sqlite3_column_double(stmt_, index);
}

Result<std::string, DbError> Statement::column_text(int index) const {
  if (column_type(index) != SQLITE_TEXT) return Err(mismatch(index, "TEXT"));
  // The text is fetched before its size, the order SQLite asks for, because fetching may convert
  // the encoding and so change the byte count. Using the size also keeps zero bytes inside the
  // text.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  int size = sqlite3_column_bytes(stmt_, index);
  if (text == nullptr) {
    // The column is known to hold TEXT, so a null pointer may mean that memory ran out; that must
    // not pass for an empty text.
    if (sqlite3_errcode(sqlite3_db_handle(stmt_)) == SQLITE_NOMEM) return Err(last_error());
    return std::string();
  }
  return std::string(text, static_cast<std::size_t>(size));
}

Result<std::vector<std::uint8_t>, DbError> Statement::column_blob(int index) const {
  if (column_type(index) != SQLITE_BLOB) return Err(mismatch(index, "BLOB"));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  int size = sqlite3_column_bytes(stmt_, index);
  if (data == nullptr || size <= 0) return std::vector<std::uint8_t>();  // a zero-length blob
  return std::vector<std::uint8_t>(data, data + size);
}

// NULL is a success with an empty optional, while a wrong type still fails. map wraps the value
// alone and passes an error through; the three optional readers below work in the same way.
Result<std::optional<std::int64_t>, DbError> Statement::column_optional_int64(int index) const {
  if (column_is_null(index)) return std::optional<std::int64_t>();
  return column_int64(index).map([](std::int64_t v) { return std::optional<std::int64_t>(v); });
}

Result<std::optional<double>, DbError> Statement::column_optional_double(int index) const {
  if (column_is_null(index)) return std::optional<double>();
  return column_double(index).map([](double v) { return std::optional<double>(v); });
}

Result<std::optional<std::string>, DbError> Statement::column_optional_text(int index) const {
  if (column_is_null(index)) return std::optional<std::string>();
  return column_text(index).map([](std::string v) { return std::optional<std::string>(std::move(v)); });
}

Result<std::optional<std::vector<std::uint8_t>>, DbError> Statement::column_optional_blob(int index) const {
  if (column_is_null(index)) return std::optional<std::vector<std::uint8_t>>();
  return column_blob(index).map(
      [](std::vector<std::uint8_t> v) { return std::optional<std::vector<std::uint8_t>>(std::move(v)); });
}

// ---- Connection ----

Connection::Connection() = default;

// Takes ownership of an open handle. A default-made Connection has neither handle nor cache, which
// is why close() tests for both.
Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}

// The cache lives on the heap and keeps its address through the move, so Statements that point to
// it remain valid.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

// Idle statements are finalised first, so with none in use the handle can close at once. Both
// members are null afterwards, and a second call, such as the destructor's, does nothing.
void Connection::close() {
  if (cache_) cache_->clear();
  cache_.reset();
  if (db_ != nullptr) {
    // close_v2 defers the close until any statement still alive is finalised.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<Connection, DbError> Connection::open(const std::filesystem::path& path, int flags) {
  std::string name = path.string();
  // With SQLITE_OPEN_URI a name that starts with "file:" is read as a URI; a relative path of
  // that shape is a plain file name here.
  if ((flags & SQLITE_OPEN_URI) != 0 && name.rfind("file:", 0) == 0) name = "./" + name;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    DbError error = db != nullptr ? error_of(db) : DbError::sqlite(rc, sqlite3_errstr(rc));
    // SQLite usually returns a handle even when opening fails. It holds the error text, so the
    // error is read before the handle is closed; closing a null one does nothing.
    sqlite3_close_v2(db);
    return Err(std::move(error));
  }
  // Calls on this handle now return extended codes, which keep the primary code in their low eight
  // bits.
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

// Runs the statements in order and stops at the first failure; without an enclosing transaction,
// the earlier ones keep their effect. Rows are dropped, as no callback is given.
Status<DbError> Connection::execute_batch(std::string_view sql) {
  std::string text(sql);  // sqlite3_exec needs a terminated string
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    DbError error =
        DbError::sqlite(sqlite3_extended_errcode(db_), message != nullptr ? message : sqlite3_errstr(rc));
    // sqlite3_exec allocates the message and leaves it to the caller to free, which must wait
    // until the error has been built from it.
    sqlite3_free(message);
    return Err(std::move(error));
  }
  return {};
}

namespace {

// Compiles exactly one statement. A text that is empty or only a comment compiles to a null handle
// with SQLITE_OK, so it needs a check of its own. Text after the first statement is refused
// because SQLite would compile the first and leave the rest unrun.
Result<sqlite3_stmt*, DbError> prepare_one(sqlite3* db, std::string_view sql, unsigned flags) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // The length is passed along, so sql needs no terminator.
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, &tail);
  if (rc != SQLITE_OK) return Err(error_of(db));
  if (stmt == nullptr) return Err(DbError::sqlite(SQLITE_MISUSE, "no statement in SQL text"));
  if (tail != nullptr && !only_space(tail, sql.data() + sql.size())) {
    // No Statement owns the handle yet, so it must be finalised by hand.
    sqlite3_finalize(stmt);
    return Err(DbError::sqlite(SQLITE_MISUSE, "more than one statement in SQL text"));
  }
  return stmt;
}

}  // namespace

// On a miss the text is compiled. Either way the Statement carries the SQL text and the cache
// pointer, which release() needs to put it back. The connection must be open.
Result<Statement, DbError> Connection::prepare_cached(std::string_view sql) {
  if (sqlite3_stmt* stmt = cache_->take(sql)) return Statement(stmt, std::string(sql), cache_.get());
  // The flag tells SQLite that the statement will be kept for long, so it avoids the small
  // lookaside memory meant for short-lived ones.
  auto stmt = prepare_one(db_, sql, SQLITE_PREPARE_PERSISTENT);
  if (!stmt) return Err(std::move(stmt.error()));
  return Statement(*stmt, std::string(sql), cache_.get());
}

Result<Statement, DbError> Connection::prepare(std::string_view sql) {
  auto stmt = prepare_one(db_, sql, 0);
  if (!stmt) return Err(std::move(stmt.error()));
  // A null cache makes release() finalise the statement, so its SQL text need not be kept.
  return Statement(*stmt, std::string(), nullptr);
}

Status<DbError> Connection::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return Err(last_error());
  return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

// SQLite is in autocommit mode outside a transaction and BEGIN turns that off, so 0 means inside
// one.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

DbError Connection::last_error() const { return error_of(db_); }

// Counts idle statements, not those in use; a closed or moved-from connection has no cache and
// gives 0.
std::size_t Connection::cached_statement_count() const { return cache_ ? cache_->size() : 0; }

// Collects column 0 of the rows still to come. It steps before it reads, so a row the caller has
// already stepped to is not included. No rows give an empty vector; a NULL or a value of another
// type fails the whole read, and the texts gathered so far are lost.
Result<std::vector<std::string>, DbError> read_text_column(Statement& stmt) {
  std::vector<std::string> texts;
  while (true) {
    auto has_row = stmt.step();
    if (!has_row) return Err(std::move(has_row.error()));
    if (!*has_row) break;
    auto text = stmt.column_text(0);
    if (!text) return Err(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  return texts;
}

Result<std::vector<std::int64_t>, DbError> read_int64_column(Statement& stmt) {
  std::vector<std::int64_t> values;
  while (true) {
    auto has_row = stmt.step();
    if (!has_row) return Err(std::move(has_row.error()));
    if (!*has_row) break;
    auto value = stmt.column_int64(0);
    if (!value) return Err(std::move(value.error()));
    values.push_back(*value);
  }
  return values;
}

// Successive calls walk through the rows, one step each, and an empty optional means that no row
// is left. NULL in column 0 is an error, so it cannot be taken for the end.
Result<std::optional<std::int64_t>, DbError> read_next_int64(Statement& stmt) {
  auto has_row = stmt.step();
  if (!has_row) return Err(std::move(has_row.error()));
  if (!*has_row) return std::optional<std::int64_t>();
  auto value = stmt.column_int64(0);
  if (!value) return Err(std::move(value.error()));
  return std::optional<std::int64_t>(*value);
}

namespace detail {

// IMMEDIATE takes the write lock at once, so a busy database shows up here. DEFERRED takes no lock
// until the first read or write, where the failure would then appear.
Status<DbError> begin_transaction(Connection& conn, TransactionMode mode) {
  return conn.execute_batch(mode == TransactionMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Status<DbError> commit_transaction(Connection& conn) { return conn.execute_batch("COMMIT"); }

// After some errors, such as a full disk, SQLite may have rolled back by itself; a ROLLBACK would
// then fail, hence the test.
void rollback_transaction(Connection& conn) {
  if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
}

// One fixed name serves nested savepoints too: SQLite lets them share a name, and RELEASE and
// ROLLBACK TO act on the newest.
Status<DbError> begin_savepoint(Connection& conn) { return conn.execute_batch("SAVEPOINT nested_write"); }

// Inside a transaction this merges the work into it, and nothing is final until the outer commit.
Status<DbError> release_savepoint(Connection& conn) { return conn.execute_batch("RELEASE nested_write"); }

// ROLLBACK TO undoes the work but leaves the savepoint itself open, so a RELEASE has to follow to
// remove it.
void rollback_to_savepoint(Connection& conn) {
  // The engine may have ended the whole transaction after an error; then there is nothing to undo.
  if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK TO nested_write; RELEASE nested_write");
}

}  // namespace detail

}  // namespace torvel
