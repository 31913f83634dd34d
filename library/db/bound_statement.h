// Statements with their parameters bound by position from ?1, for the writers that run one
// statement with a few values at a time. Each caller keeps its own error form (a DbError, or its
// text) and says whether the statement goes through the connection's cache: a statement prepared
// once per item would otherwise push the cached ones out.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// One parameter value: an integer, a text, or NULL for an absent one.
struct SqlValue {
  SqlValue(std::int64_t v) : integer(v), kind(Kind::Integer) {}  // NOLINT: implicit
  SqlValue(const std::string& v) : text(v), kind(Kind::Text) {}  // NOLINT: implicit
  SqlValue(const std::optional<std::int64_t>& v)                 // NOLINT: implicit
      : integer(v.value_or(0)), kind(v ? Kind::Integer : Kind::Null) {}
  SqlValue(const std::optional<std::string>& v)  // NOLINT: implicit
      : text(v.value_or(std::string())), kind(v ? Kind::Text : Kind::Null) {}

  std::int64_t integer = 0;
  std::string text;
  enum class Kind { Integer, Text, Null } kind;
};

// Where a statement is prepared: through the connection's statement cache, or afresh.
enum class Prepare { Cached, Uncached };

// Binds params in order to ?1, ?2, ... Errors: the first failed binding's.
Status<DbError> bind_params(Statement& stmt, std::initializer_list<SqlValue> params);

// The statement of `sql` with `params` bound, ready to step.
Result<Statement, DbError> prepare_with_params(Connection& conn, std::string_view sql,
                                               std::initializer_list<SqlValue> params,
                                               Prepare how = Prepare::Cached);

// Runs a statement that returns no rows.
Status<DbError> run_with_params(Connection& conn, std::string_view sql, std::initializer_list<SqlValue> params,
                                Prepare how = Prepare::Cached);

}  // namespace torvel
