// The automatic tagging's shared state: the one record that the preparation, the scan and the
// visual search share with the commands that start, stop and poll them, and with the orderly
// shutdown. It extends the runtime's record (the polled status, the one worker slot, the stop flag,
// the instant of the user's last movement through the library; indexer/auto_tags/auto_tag_runtime.h)
// with the photos waiting for a preparation, the count of jobs in progress and the jobs' threads.
//
// Lock order: control -> status -> pending ids; control -> worker slot. The job lock and the
// interaction lock are taken alone. Nothing holds a lock of this record while it waits for a
// process, a thread or the database. The jobs report only through the status; nothing here emits
// events.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "indexer/auto_tags/auto_tag_runtime.h"
#include "library/core/mutex.h"
#include "library/core/thread.h"

namespace torvel {

// The status as the JSON object the page polls, members in this order: ready, preparing,
// running, queued, done, total, failed, current_file, message, device; the message in `locale`
// ("ja" or "en").
std::string auto_tag_status_json(const AutoTagRunStatus& status, std::string_view locale = current_locale());

struct AutoTagState : AutoTagRuntime {
  Mutex<std::vector<std::int64_t>> pending_ids;  // photos asked for while a preparation runs

  Mutex<std::vector<NamedThread>> threads;  // the setup and scan threads (register_background_thread)
  // Tagging jobs in progress (setup, scan, search); each job lowers it when it ends and wakes
  // `jobs_changed`, on which the shutdown waits for 0.
  Mutex<std::uint64_t> active_jobs;
  std::condition_variable jobs_changed;
};

// Counts a job in: one more in the active job count, staying at the largest value. Ignores a
// poisoned job lock.
void begin_auto_tag_job(AutoTagState& tags);
// Counts a job out: one less unless it is 0, then wakes every waiter of `jobs_changed`. Ignores a
// poisoned job lock.
void auto_tag_job_end(AutoTagState& tags);

// Brackets one job's life, its end counted also when the job unwinds.
class AutoTagJob {
 public:
  explicit AutoTagJob(AutoTagState& tags) : tags_(tags) { begin_auto_tag_job(tags_); }
  ~AutoTagJob() { auto_tag_job_end(tags_); }
  AutoTagJob(const AutoTagJob&) = delete;
  AutoTagJob& operator=(const AutoTagJob&) = delete;

 private:
  AutoTagState& tags_;
};

// The shutdown's stop: sets stop requested and shutdown requested under the control lock, also
// when that lock is poisoned.
void request_auto_tag_stop(AutoTagState& tags);

// Releases the status lock it is given and returns the text of "autoTags.stateUnavailable" in the
// process locale: the answer of a command that found the state's locks unusable.
std::string auto_tag_state_unavailable(std::optional<Mutex<AutoTagRunStatus>::Guard> status = std::nullopt);

}  // namespace torvel
