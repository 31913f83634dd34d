// The empty-catalogue check.
#include "library/catalog/catalogue_empty.h"

namespace torvel {

Result<bool, DbError> catalogue_is_empty(Connection& conn) {
  // EXISTS can stop at the first media row, so the cost does not grow with the library. The query
  // yields one row, holding 1 or 0.
  auto query = conn.prepare_cached("SELECT NOT EXISTS (SELECT 1 FROM media)");
  if (!query) return Err(std::move(query.error()));
  auto row = query->step();
  if (!row) return Err(std::move(row.error()));
  auto empty = query->column_int64(0);
  if (!empty) return Err(std::move(empty.error()));
  return *empty == 1;
}

}  // namespace torvel
