// The sort keys of the folders one scan touched. A folder's key follows from its own media alone
// (its oldest capture time), so a scan that changed the rows of one root has to look at that
// root's folders only, not at every folder of the library.
#pragma once

#include <filesystem>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// refresh_folder_sort_keys (folder_rows.h) for the folders whose path is the root's text or lies
// below it ("/photos2" is not below "/photos"; the root "/" holds every folder): each gets the key
// of its oldest media.taken_at, only changed keys are written, and those of them without media are
// deleted. Folders elsewhere are left as they are. Runs on the caller's connection inside the
// caller's transaction; takes no lock (the caller holds library_writer_lock).
Status<DbError> refresh_folder_sort_keys_under(Connection& conn, const std::filesystem::path& root);

}  // namespace torvel
