// The tagging scan's thread and job (auto_tag_scan.h).
#include "app/auto_tags/auto_tag_scan.h"

#include "indexer/auto_tags/python_worker.h"
#include "indexer/auto_tags/setup_failure.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

// A status text, translated whenever the status is shown.
LocalText text(const char* key, MessageParams params = {}) { return LocalText::message(key, std::move(params)); }

}  // namespace

void auto_tag_scan_job(AutoTagState& tags, std::span<const std::int64_t> ids) {
  const Status<> outcome = run_auto_tag_scan(tags, ids);
  stop_worker_process(tags);
  auto status = tags.status.lock();
  if (!status) return;
  AutoTagRunStatus& s = **status;
  s.running = false;
  s.queued = false;
  s.current_file.reset();
  const std::uint64_t warnings = tags.sidecar_warnings.load();
  if (tags.stop_requested.load()) {
    s.message = text("autoTags.scanStopped");
  } else if (!outcome) {
    if (s.failed == 0) s.failed = 1;
    s.message = setup_failure_text(outcome.error());
  } else if (s.failed != 0) {
    s.message = text("autoTags.scanFailures", {{"count", std::to_string(s.failed)}});
  } else if (warnings != 0) {
    s.message = text("autoTags.sidecarWarning", {{"count", std::to_string(warnings)}});
  } else {
    s.message = text("autoTags.scanComplete");
  }
}

void auto_tag_scan_thread(const std::shared_ptr<AutoTagState>& tags, const std::vector<std::int64_t>& ids) {
  AutoTagJob job(*tags);
  auto_tag_scan_job(*tags, ids);
}

std::vector<std::int64_t> begin_queued_scan(AutoTagRunStatus& status, std::vector<std::int64_t>& pending) {
  std::vector<std::int64_t> ids = std::move(pending);
  pending.clear();
  status.ready = true;
  status.preparing = false;
  status.queued = false;
  status.current_file.reset();
  if (ids.empty()) {
    status.message = text("autoTags.setupComplete");
  } else {
    status.running = true;
    status.done = status.total = status.failed = 0;
    status.message = text("autoTags.scanning");
  }
  return ids;
}

}  // namespace torvel
