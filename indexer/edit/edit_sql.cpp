// The edit writers' statements, their failures as text.
#include "indexer/edit/edit_sql.h"

namespace torvel {

// The caller must keep `conn` alive for as long as it uses the statement.
Result<Statement> bound_statement(Connection& conn, std::string_view sql, std::initializer_list<SqlParam> params) {
  auto stmt = prepare_with_params(conn, sql, params);
  if (!stmt) return Err(stmt.error().text());
  return std::move(*stmt);
}

// False means the step succeeded and found no row; a database failure arrives as the error
// instead, so callers test the Result before the bool inside it.
Result<bool> next_row(Statement& stmt) {
  auto row = stmt.step();
  if (!row) return Err(row.error().text());
  return *row;
}

Status<> execute_sql(Connection& conn, std::string_view sql, std::initializer_list<SqlParam> params) {
  if (auto ran = run_with_params(conn, sql, params); !ran) return Err(ran.error().text());
  return Ok();
}

}  // namespace torvel
