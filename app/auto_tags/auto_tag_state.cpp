// The tagging runtime's shared record: its status text, job accounting, quiet wait, stop request
// and the end of its worker process.
#include "app/auto_tags/auto_tag_state.h"

#include <algorithm>
#include <limits>

#include "library/core/json_writer.h"
#include "library/i18n/i18n.h"

namespace torvel {

namespace {

void optional_text(JsonWriter& w, const char* key, const std::optional<std::string>& text) {
  w.key(key);
  if (text) {
    w.value(*text);
  } else {
    w.null();
  }
}

}  // namespace

std::string auto_tag_status_json(const AutoTagRunStatus& status) {
  JsonWriter w;
  w.begin_object();
  w.key("ready").value(status.ready);
  w.key("preparing").value(status.preparing);
  w.key("running").value(status.running);
  w.key("queued").value(status.queued);
  w.key("done").value(static_cast<std::uint64_t>(status.done));
  w.key("total").value(static_cast<std::uint64_t>(status.total));
  w.key("failed").value(static_cast<std::uint64_t>(status.failed));
  optional_text(w, "current_file", status.current_file);
  optional_text(w, "message", status.message);
  optional_text(w, "device", status.device);
  w.end_object();
  return w.take();
}

void begin_auto_tag_job(AutoTagState& tags) {
  auto jobs = tags.active_jobs.lock_ignoring_poison();
  if (*jobs != std::numeric_limits<std::uint64_t>::max()) ++*jobs;
}

void auto_tag_job_end(AutoTagState& tags) {
  {
    auto jobs = tags.active_jobs.lock_ignoring_poison();
    if (*jobs != 0) --*jobs;
  }
  tags.jobs_changed.notify_all();
}

void set_auto_tag_message(AutoTagState& tags, std::string text) {
  auto status = tags.status.lock();
  if (!status) return;
  (*status)->message = std::move(text);
}

bool wait_for_library_quiet(AutoTagState& tags) {
  if (tags.stop_requested.load()) return false;
  for (;;) {
    std::chrono::nanoseconds remaining{0};
    {
      auto last = tags.last_library_interaction.lock();
      if (!last || !**last) return true;
      const Clock::Instant quiet_from = ***last + kInteractionQuietPeriod;
      const Clock::Instant now = tags.clock->now();
      if (now >= quiet_from) return true;
      remaining = quiet_from - now;
    }
    tags.clock->sleep_for(std::min<std::chrono::nanoseconds>(remaining, kQuietWaitSlice));
    if (tags.stop_requested.load()) return false;
  }
}

void request_auto_tag_stop(AutoTagState& tags) {
  auto control = tags.control.lock_ignoring_poison();
  tags.stop_requested.store(true);
  control->shutdown_requested = true;
}

std::string auto_tag_state_unavailable(std::optional<Mutex<AutoTagRunStatus>::Guard> status) {
  status.reset();
  return translate_message(current_locale(), "autoTags.stateUnavailable");
}

void kill_python_worker_tree(std::optional<ChildProcess>& worker) {
  if (!worker) return;
  // An ended child is reaped here, and a reaped one is never signalled again.
  auto ended = worker->try_wait();
  if (!ended || *ended) return;
  worker->kill_group();
}

}  // namespace torvel
