// The tagging scan in the application: its thread and its job. The run over the photos lives in
// indexer/auto_tags/tag_scan.h; here it is counted as a job, its worker is stopped afterwards, and
// its outcome is turned into the closing status. Progress and the outcome are published in the
// status only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "app/auto_tags/auto_tag_state.h"
#include "indexer/auto_tags/tag_scan.h"

namespace torvel {

// run_auto_tag_scan, then the worker stopped, then the final status: running and queued cleared
// and the closing message (stopped, failures, sidecar warnings, complete, or the run's failure).
void auto_tag_scan_job(AutoTagState& tags, std::span<const std::int64_t> ids);

// The body of the scan thread: auto_tag_scan_job counted as one job.
void auto_tag_scan_thread(const std::shared_ptr<AutoTagState>& tags, const std::vector<std::int64_t>& ids);

// The hand-over at the successful end of a preparation; the caller holds the status lock and the
// pending-ids lock. Takes the pending ids out and returns them, and marks the model ready: with
// ids, a scan starting ("autoTags.scanning"); without, "autoTags.setupComplete".
std::vector<std::int64_t> begin_queued_scan(AutoTagRunStatus& status, std::vector<std::int64_t>& pending);

}  // namespace torvel
