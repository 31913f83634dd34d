// The roots a scan compares its root with, so that another root nested in it is left to its own
// scans. The scan reads only the paths. The roots code owns the manifest; until the scan is handed
// its loader, it reads the two stored forms the same way: roots.json (a bare array of paths, or
// {"version", "roots": [{"path", "policy"}]}) first, then the rows of table `root` that the file
// lacks.
#pragma once

#include <string>
#include <vector>

#include "library/catalog/root_setting.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/library_paths.h"

namespace torvel {

// A missing, unreadable or malformed roots.json contributes nothing; a database error is the
// result. Sorted by path key (stable).
Result<std::vector<RootSetting>, std::string> load_scan_roots(const LibraryPaths& paths,
                                                             Connection& library);

}  // namespace torvel
