// Early return from a run of database steps: TRY_DB(E, step) returns from the enclosing function
// when `step` (a Status<DbError> or Result<T, DbError>) failed, with its error turned into the
// function's error type E by error_from_db (DbError itself, or its text).
#pragma once

#include <utility>

#include "library/core/result.h"
#include "library/db/connection.h"

#define TRY_DB(E, step)                                                                    \
  do {                                                                                     \
    if (auto try_db_status_ = (step); !try_db_status_) {                                   \
      return ::torvel::Err(::torvel::error_from_db<E>(std::move(try_db_status_.error()))); \
    }                                                                                      \
  } while (false)
