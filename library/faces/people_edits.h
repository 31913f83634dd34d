// The people edits in library.db: renaming a person, ignoring a face, moving a face to a person (or
// to none) and making a new named person of a face. Each takes the caller's read-write connection;
// the caller holds face_update_lock and library_writer_lock. Names are trimmed of Unicode white space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/core/result.h"
#include "library/db/connection.h"

namespace torvel {

// `text` without the Unicode White_Space characters at both ends.
std::string trim_unicode_space(std::string_view text);

// One statement; a name that trims to nothing clears the name; an unknown id changes nothing.
Status<DbError> rename_person(Connection& conn, std::int64_t person_id, std::string_view name);
// Sets the flag and rebuilds the face's person. Unknown face: "Query returned no rows".
Status<DbError> set_face_ignored(Connection& conn, std::int64_t face_id, bool ignored);
// Moves the face (clearing its suggestion) and rebuilds the old person, then the target. A target
// that names no person fails with the engine's foreign-key text.
Status<DbError> assign_face_to_person(Connection& conn, std::int64_t face_id,
                                      std::optional<std::int64_t> person_id);
// A new named person holding the face, its embedding the face's as stored (sample count 1). The
// face's former person is not rebuilt. An empty name fails with "Invalid parameter name: name must
// not be empty" before anything changes.
Status<DbError> create_named_person_from_face(Connection& conn, std::int64_t face_id, std::string_view name);

}  // namespace torvel
