// Binding and running the edit writers' statements.
#include "indexer/edit/edit_sql.h"

namespace torvel {

Result<Statement> bound_statement(Connection& conn, std::string_view sql, std::initializer_list<SqlParam> params) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return Err(stmt.error().text());
  int index = 1;
  for (const SqlParam& p : params) {
    Status<DbError> bound = p.kind == SqlParam::Kind::Integer ? stmt->bind_int64(index, p.integer)
                            : p.kind == SqlParam::Kind::Text  ? stmt->bind_text(index, p.text)
                                                              : stmt->bind_null(index);
    if (!bound) return Err(bound.error().text());
    ++index;
  }
  return std::move(*stmt);
}

Result<bool> next_row(Statement& stmt) {
  auto row = stmt.step();
  if (!row) return Err(row.error().text());
  return *row;
}

Status<> execute_sql(Connection& conn, std::string_view sql, std::initializer_list<SqlParam> params) {
  auto stmt = bound_statement(conn, sql, params);
  if (!stmt) return Err(stmt.error());
  if (auto ran = stmt->run(); !ran) return Err(ran.error().text());
  return Ok();
}

}  // namespace torvel
