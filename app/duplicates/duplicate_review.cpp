/*
 * Carries one duplicate review from start to end and turns its state and groups into JSON. A start
 * claims the record and passes a job to the launcher; the job runs the finder, whose progress
 * reports and final outcome are written back under the review lock. Neither lock is held while the
 * finder works between reports, so status reads and a cancel get through during a long run. A
 * cancel only raises a shared atomic flag; the state changes once the finder has returned.
 */
#include "app/duplicates/duplicate_review.h"

#include "library/core/json_writer.h"
#include "library/i18n/i18n.h"

namespace torvel {

std::string duplicate_message(std::string_view key) { return translate_message(current_locale(), key); }

std::string serialize_duplicate_status(const DuplicateReviewStatus& s) {
  JsonWriter w;
  w.begin_object();
  w.key("state").value(s.state);
  w.key("checked").value(s.checked);
  w.key("total").value(s.total);
  w.key("groups").value(s.groups);
  w.key("skipped").value(s.skipped);
  w.key("error").value(s.error);
  w.end_object();
  return w.take();
}

std::string serialize_duplicate_groups(const std::vector<DuplicateGroup>& groups) {
  JsonWriter w;
  w.begin_array();
  for (const DuplicateGroup& g : groups) {
    w.begin_object();
    w.key("keep_id").value(g.keep_id);
    w.key("items").begin_array();
    for (const DuplicateItem& item : g.items) {
      w.begin_object();
      w.key("id").value(item.id);
      w.key("filename").value(item.filename);
      w.key("folder").value(item.folder);
      w.key("path").value(item.path);
      // Written as a bare number such as 0 or 1, so renumbering the kinds changes the JSON.
      w.key("kind").value(static_cast<std::int64_t>(item.kind));
      w.key("size").value(item.size);
      w.key("has_annotations").value(item.has_annotations);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  return w.take();
}

DuplicateReviewStatus snapshot_duplicate_review(DuplicateReviewState& state) {
  auto record = state.review.lock();
  if (!record) {
    DuplicateReviewStatus failed;
    failed.state = "error";
    failed.error = duplicate_message("duplicates.lock_failed");
    return failed;
  }
  // The copy is made while the lock is still held, so its counters all come from the same progress
  // report.
  return (*record)->status;
}

void publish_duplicate_progress(DuplicateReviewState& state, const DuplicateProgress& p) {
  auto record = state.review.lock();
  if (!record) return;
  DuplicateReviewStatus& s = (*record)->status;
  s.checked = p.checked;
  s.total = p.total;
  s.groups = p.groups;
  s.skipped = p.skipped;
}

void complete_duplicate_review(DuplicateReviewState& state, Result<DuplicateFindResult, DuplicateError> outcome) {
  auto record = state.review.lock();
  if (!record) return;
  (*record)->busy = false;
  DuplicateReviewStatus& s = (*record)->status;
  (*record)->groups.clear();
  // Cleared before the branches, so only a failed run leaves a text here; "done" and "idle" report
  // null.
  s.error.reset();
  if (outcome) {
    s.checked = outcome->progress.checked;
    s.total = outcome->progress.total;
    s.groups = outcome->progress.groups;
    s.skipped = outcome->progress.skipped;
    (*record)->groups = std::move(outcome->groups);
    s.state = "done";
  } else if (outcome.error().kind == DuplicateErrorKind::Cancelled) {
    s.state = "idle";
  } else {
    s.state = "error";
    s.error = duplicate_message("duplicates.review_failed");
  }
  // The review lock is still held here, so no new start can store its flag just before this reset
  // and lose it.
  if (auto slot = state.cancel_slot.lock()) (*slot)->flag.reset();
}

void run_duplicate_review(const LibraryPaths& paths, std::shared_ptr<std::atomic<bool>> cancel,
                          std::shared_ptr<DuplicateReviewState> state) {
  auto outcome = find_duplicates(paths.library_db, *cancel,
                                 [&](const DuplicateProgress& p) { publish_duplicate_progress(*state, p); });
  complete_duplicate_review(*state, std::move(outcome));
}

Result<DuplicateReviewStatus> start_duplicate_review(const std::shared_ptr<DuplicateReviewState>& state,
                                                     const LibraryPaths& paths,
                                                     const DuplicateJobLauncher& launch) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    // Both locks are obtained before anything is written: if the cancel slot is poisoned, the
    // record keeps its old status and does not stay busy.
    auto record = state->review.lock();
    if (!record) return Err(duplicate_message("duplicates.lock_failed"));
    if ((*record)->busy) return Err(duplicate_message("duplicates.busy"));
    auto slot = state->cancel_slot.lock();
    if (!slot) return Err(duplicate_message("duplicates.lock_failed"));
    (*record)->busy = true;
    (*record)->status = DuplicateReviewStatus{"running", 0, 0, 0, 0, std::nullopt};
    (*record)->groups.clear();
    (*slot)->flag = flag;
  }
  // Launched after the locks are released, because the job takes them itself; a launcher that ran
  // it on this thread would otherwise lock twice. An empty launcher counts as a failed launch.
  const bool launched = launch && launch([paths, flag, state] { run_duplicate_review(paths, flag, state); });
  if (!launched) {
    complete_duplicate_review(*state,
                              Err(DuplicateError{"the review could not be started", DuplicateErrorKind::Io}));
  }
  // Read back from the record, so a failed launch answers "error" and a very quick job may already
  // show its end.
  return snapshot_duplicate_review(*state);
}

Status<> cancel_duplicate_review(DuplicateReviewState& state) {
  auto slot = state.cancel_slot.lock();
  if (!slot) return Err(duplicate_message("duplicates.lock_failed"));
  if ((*slot)->flag) (*slot)->flag->store(true);
  return {};
}

Result<std::vector<DuplicateGroup>> duplicate_review_groups(DuplicateReviewState& state) {
  auto record = state.review.lock();
  if (!record) return Err(duplicate_message("duplicates.lock_failed"));
  // A finished review without duplicates gives an empty list, while a cancelled or failed one
  // gives this error.
  if ((*record)->status.state != "done") return Err(duplicate_message("duplicates.not_ready"));
  return (*record)->groups;
}

}  // namespace torvel
