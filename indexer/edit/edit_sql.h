// The statements of the edit writers, with their parameters bound by position from ?1 and every
// database failure turned into its text (the form in which the writers report it).
#pragma once

#include <initializer_list>
#include <string_view>

#include "library/core/result.h"
#include "library/db/bound_statement.h"
#include "library/db/connection.h"

namespace torvel {

// One parameter: an integer, a text, or NULL for an absent one.
using SqlParam = SqlValue;

// The statement of `sql` (through the connection's cache) with `params` bound, ready to step.
Result<Statement> bound_statement(Connection& conn, std::string_view sql, std::initializer_list<SqlParam> params);
// Steps once: true when a row is there.
Result<bool> next_row(Statement& stmt);
// Runs a statement that returns no rows.
Status<> execute_sql(Connection& conn, std::string_view sql, std::initializer_list<SqlParam> params);

// A column value or its failure as text.
template <class T>
Result<T> column_or_text(Result<T, DbError> value) {
  if (!value) return Err(value.error().text());
  return std::move(*value);
}

}  // namespace torvel
