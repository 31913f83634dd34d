// Binding and running statements over a list of parameters.
#include "library/db/bound_statement.h"

namespace torvel {

// Turns a list of values into bound parameters: bind_params picks the binding call by the value's
// kind and counts positions from 1, as SQLite does. prepare_with_params obtains a statement and
// binds it, and run_with_params then steps it to the end. The first error stops the chain and is
// passed to the caller.
Status<DbError> bind_params(Statement& stmt, std::initializer_list<SqlValue> params) {
  int index = 1;
  for (const SqlValue& p : params) {
    Status<DbError> bound = p.kind == SqlValue::Kind::Integer ? stmt.bind_int64(index, p.integer)
                            : p.kind == SqlValue::Kind::Text  ? stmt.bind_text(index, p.text)
                                                              : stmt.bind_null(index);
    if (!bound) return bound;
    ++index;
  }
  return {};
}

Result<Statement, DbError> prepare_with_params(Connection& conn, std::string_view sql,
                                               std::initializer_list<SqlValue> params, Prepare how) {
  auto stmt = how == Prepare::Cached ? conn.prepare_cached(sql) : conn.prepare(sql);
  if (!stmt) return Err(std::move(stmt.error()));
  // On a failed binding the statement is destroyed on return, which puts a cached one back with
  // its bindings cleared.
  if (auto bound = bind_params(*stmt, params); !bound) return Err(std::move(bound.error()));
  return std::move(*stmt);
}

Status<DbError> run_with_params(Connection& conn, std::string_view sql, std::initializer_list<SqlValue> params,
                                Prepare how) {
  auto stmt = prepare_with_params(conn, sql, params, how);
  if (!stmt) return Err(std::move(stmt.error()));
  return stmt->run();
}

}  // namespace torvel
