// Removing the saved edits of many photos at once, folder by folder, keeping each removed edit as
// the newest undo step of its photo. Per folder the sidecar is written first and the catalogue
// changed in one transaction second; when that transaction fails, the edits read from the
// catalogue are written back into the sidecar. Videos, unedited photos, photos of unmanaged
// folders and unknown ids are skipped without a report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "library/core/result.h"

namespace torvel {

struct ResetEditsResult {
  std::vector<std::int64_t> reset;        // processing order: folders by id, then request order
  std::vector<std::string> failed;        // folders left unchanged (pre-check or sidecar failed)
  std::vector<std::string> recovered;     // "path: error" of folders whose sidecar was put back
  std::vector<std::string> needs_rescan;  // folders whose sidecar could not be put back
};

// A test's injection point into reset_edits_in_library, not a seam (the application leaves it
// empty): runs, when set, after a folder's sidecar write and before its transaction (where another
// writer may change the folder's photos).
struct ResetEditsHooks {
  std::function<void(const std::string& folder)> before_transaction;
};

// Fails as a whole only before its first write: "edit operation lock poisoned", the database's
// text for an open or selection failure. Takes edit_operation_lock for the whole run; the caller
// holds none of the process-wide locks. Runs on a blocking-pool thread.
Result<ResetEditsResult> reset_edits_in_library(const std::filesystem::path& library_db,
                                                std::span<const std::int64_t> ids,
                                                const ResetEditsHooks& hooks = {});

// {"reset":[...],"failed":[...],"recovered":[...],"needs_rescan":[...]}
std::string reset_edits_result_json(const ResetEditsResult& result);

}  // namespace torvel
