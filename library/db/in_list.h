// Lists of ids in statements, as `IN (...)` over bound parameters: the ids are never written into
// the statement text. A long list is cut into chunks so that no statement needs more parameters
// than SQLite allows; a chunk's statement text depends on its length, so callers that meet many
// chunks of one length can keep its text (and its cached statement) from one chunk to the next.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// Ids per IN list: within SQLite's bound-variable budget (999 in builds before SQLite 3.32),
// with room left for a statement's other parameters.
inline constexpr std::size_t kInListChunk = 400;

// The placeholders of an IN list of `n` ids whose first parameter is number `first`:
// "?first,?first+1,...", empty for 0.
std::string in_list_placeholders(std::size_t n, int first = 1);

// Binds ids[i] to parameter `first` + i. Errors: the first failed binding's.
Status<DbError> bind_in_list(Statement& statement, std::span<const std::int64_t> ids, int first = 1);

// Calls `each` with consecutive pieces of `ids`, in order, each of at most `chunk` ids (none for
// an empty list). `each` answers a Status; the first error ends the walk and is the answer.
template <class Each>
auto for_each_in_chunk(std::span<const std::int64_t> ids, Each&& each, std::size_t chunk = kInListChunk)
    -> std::invoke_result_t<Each&, std::span<const std::int64_t>> {
  for (std::size_t at = 0; at < ids.size(); at += chunk) {
    auto done = each(ids.subspan(at, std::min(chunk, ids.size() - at)));
    if (!done) return done;
  }
  return {};
}

// Reads the rows of the statement `head` + IN list + `tail` over `ids`, one chunk at a time in
// order, each chunk's ids bound from ?1 and its statement taken through the connection's cache.
// `row` is called with the statement at each row; the first error (of a step, a binding or `row`)
// ends the read and is the answer. An id given in two chunks is read in both.
Status<DbError> read_rows_in_chunks(Connection& conn, std::string_view head, std::string_view tail,
                                    std::span<const std::int64_t> ids,
                                    const std::function<Status<DbError>(const Statement&)>& row);

}  // namespace torvel
