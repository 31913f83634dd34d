// The tagging's shared state: the polled status's form, job accounting and the stop request.
#include "app/auto_tags/auto_tag_state.h"

#include <limits>

#include "library/core/json_writer.h"
#include "library/i18n/i18n.h"

namespace torvel {

std::string auto_tag_status_json(const AutoTagRunStatus& status, std::string_view locale) {
  JsonWriter w;
  w.begin_object();
  w.key("ready").value(status.ready);
  w.key("preparing").value(status.preparing);
  w.key("running").value(status.running);
  w.key("queued").value(status.queued);
  w.key("done").value(static_cast<std::uint64_t>(status.done));
  w.key("total").value(static_cast<std::uint64_t>(status.total));
  w.key("failed").value(static_cast<std::uint64_t>(status.failed));
  w.key("current_file").value(status.current_file);
  // The stored message is translated at each poll, so one status can be answered in either
  // language. Without a message the optional is empty.
  w.key("message").value(status.message ? std::optional<std::string>(status.message->in(locale)) : std::nullopt);
  w.key("device").value(status.device);
  w.end_object();
  return w.take();
}

void begin_auto_tag_job(AutoTagState& tags) {
  auto jobs = tags.active_jobs.lock_ignoring_poison();
  // Wrapping to 0 would tell a waiting shutdown that no job is left.
  if (*jobs != std::numeric_limits<std::uint64_t>::max()) ++*jobs;
}

void auto_tag_job_end(AutoTagState& tags) {
  {
    auto jobs = tags.active_jobs.lock_ignoring_poison();
    if (*jobs != 0) --*jobs;
  }
  // Notifies after the lock is released, so that a woken waiter does not block on it at once.
  tags.jobs_changed.notify_all();
}

void request_auto_tag_stop(AutoTagState& tags) {
  // perform_semantic_search tests shutdown_requested and clears stop_requested under this same
  // lock. Setting both here means a search being admitted cannot erase the shutdown's stop.
  auto control = tags.control.lock_ignoring_poison();
  tags.stop_requested.store(true);
  control->shutdown_requested = true;
}

std::string auto_tag_state_unavailable(std::optional<Mutex<AutoTagRunStatus>::Guard> status) {
  // Frees the lock before the text is looked up.
  status.reset();
  return translate_message(current_locale(), "autoTags.stateUnavailable");
}

}  // namespace torvel
