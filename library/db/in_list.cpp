// The text, the bindings and the chunked reading of an IN list.
#include "library/db/in_list.h"

namespace torvel {

std::string in_list_placeholders(std::size_t n, int first) {
  std::string text;
  // Five characters fit a comma, the question mark and a three-digit number; longer numbers only
  // make the string grow.
  text.reserve(n * 5);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ',';
    text += '?';
    // Numbers are written out so that they match bind_in_list given the same `first`: n = 3 with
    // first = 2 gives "?2,?3,?4".
    text += std::to_string(first + static_cast<int>(i));
  }
  return text;
}

Status<DbError> bind_in_list(Statement& statement, std::span<const std::int64_t> ids, int first) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (auto bound = statement.bind_int64(first + static_cast<int>(i), ids[i]); !bound) return bound;
  }
  return {};
}

Status<DbError> read_rows_in_chunks(Connection& conn, std::string_view head, std::string_view tail,
                                    std::span<const std::int64_t> ids,
                                    const std::function<Status<DbError>(const Statement&)>& row) {
  return for_each_in_chunk(ids, [&](std::span<const std::int64_t> chunk) -> Status<DbError> {
    std::string sql(head);
    // 900 ids make chunks of 400, 400 and 100, so two different texts; the second chunk finds the
    // first one's statement, returned to the cache when `stmt` was destroyed.
    sql += in_list_placeholders(chunk.size());
    sql += tail;
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return Err(std::move(stmt.error()));
    if (auto bound = bind_in_list(*stmt, chunk); !bound) return bound;
    while (true) {
      auto has_row = stmt->step();
      if (!has_row) return Err(std::move(has_row.error()));
      // Ends this chunk only; the walk goes on with the next.
      if (!*has_row) return {};
      if (auto done = row(*stmt); !done) return done;
    }
  });
}

}  // namespace torvel
