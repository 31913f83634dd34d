// Whether library.db holds any media row at all. The scan asks it before its first pass: an empty
// catalogue keeps no thumbnail or sprite rows, so a scan that finds one clears thumbs.db first.
#pragma once

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// True when the media table has no row. From the statement cache (a connection lent to scan after
// scan asks it every time); needs no transaction and takes no lock. Errors: the engine's DbError.
Result<bool, DbError> catalogue_is_empty(Connection& conn);

}  // namespace torvel
