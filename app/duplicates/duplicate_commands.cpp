/*
 * Connects the duplicate review to the command dispatcher: handlers read their arguments, find the
 * review state, call the review or action functions and turn the result into JSON. They all get
 * the state through review_of, which holds shared ownership of both the application state and the
 * review while a handler runs. Starting a review hands the long job to the shell's runtime and
 * answers at once with a status. The action instead waits for its blocking work, and then tells
 * the library worker if any items were completed.
 */
#include "app/duplicates/duplicate_commands.h"

#include <tuple>

#include "app/duplicates/duplicate_action.h"
#include "app/duplicates/duplicate_review.h"
#include "app/library_worker/library_worker.h"

namespace torvel {
namespace {

// The match is exact and case-sensitive, so "Trash" is refused, as is any value that is not a
// string. The error gives only the reason.
Result<DuplicateAction> convert_action(const nlohmann::json& value) {
  if (value.is_string()) {
    if (value.get<std::string>() == "exclude") return DuplicateAction::Exclude;
    if (value.get<std::string>() == "trash") return DuplicateAction::Trash;
  }
  return Err(mismatch_reason("\"exclude\" or \"trash\"", value));
}

struct DuplicateActionArgs {
  DuplicateAction action = DuplicateAction::Exclude;
  std::vector<std::int64_t> selected_ids;
  std::vector<std::int64_t> keepers;
  // Ties the camel-case keys of the payload to the members. Only action needs its own converter,
  // because it arrives as text and is stored as an enum.
  static auto fields() {
    return std::tuple{arg_field("action", &DuplicateActionArgs::action, &convert_action),
                      arg_field("selectedIds", &DuplicateActionArgs::selected_ids),
                      arg_field("keepers", &DuplicateActionArgs::keepers)};
  }
};

// The review state of the published AppState, kept alive for the call.
Result<std::pair<std::shared_ptr<AppState>, std::shared_ptr<DuplicateReviewState>>> review_of(CommandCall& call) {
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  // The pointer is copied before the state is moved into the result. A state without a review
  // gives the same message as a review that cannot be locked.
  std::shared_ptr<DuplicateReviewState> review = (*state)->duplicates;
  if (!review) return Err(duplicate_message("duplicates.lock_failed"));
  return std::pair{std::move(*state), std::move(review)};
}

}  // namespace

Result<CommandAnswer> start_duplicate_review_command(CommandCall& call) {
  auto review = review_of(call);
  if (!review) return Err(std::move(review.error()));
  // The job outlives this call, so the launcher captures the runtime pointer by value and never
  // refers to call. The runtime must therefore outlive the job.
  TaskRuntime* runtime = &call.shell().runtime();
  const DuplicateJobLauncher launch = [runtime](std::function<void()> job) {
    // The spawned task only passes the job on to run_blocking, which keeps the long scan off the
    // thread that handles this command. The result is dropped because progress is read through the
    // status command.
    return runtime->spawn([runtime, job = std::move(job)] { (void)runtime->run_blocking(job); });
  };
  auto status = start_duplicate_review(review->second, review->first->library.paths, launch);
  if (!status) return Err(std::move(status.error()));
  return CommandAnswer::json(serialize_duplicate_status(*status));
}

Result<CommandAnswer> duplicate_review_status_command(CommandCall& call) {
  auto review = review_of(call);
  if (!review) return Err(std::move(review.error()));
  return CommandAnswer::json(serialize_duplicate_status(snapshot_duplicate_review(*review->second)));
}

Result<CommandAnswer> cancel_duplicate_review_command(CommandCall& call) {
  auto review = review_of(call);
  if (!review) return Err(std::move(review.error()));
  if (auto cancelled = cancel_duplicate_review(*review->second); !cancelled) return Err(cancelled.error());
  return CommandAnswer::json("null");
}

Result<CommandAnswer> duplicate_review_groups_command(CommandCall& call) {
  auto review = review_of(call);
  if (!review) return Err(std::move(review.error()));
  auto groups = duplicate_review_groups(*review->second);
  if (!groups) return Err(std::move(groups.error()));
  return CommandAnswer::json(serialize_duplicate_groups(*groups));
}

Result<CommandAnswer> duplicate_review_action_command(CommandCall& call) {
  // Arguments are read before the state, so a malformed request is reported as such even when no
  // state is published.
  auto args = call.args<DuplicateActionArgs>();
  if (!args) return Err(std::move(args.error()));
  auto review = review_of(call);
  if (!review) return Err(std::move(review.error()));
  DuplicateActionRequest request{std::move(args->selected_ids), std::move(args->keepers), args->action};
  // A mover set on the state replaces the platform's trash, which lets a caller choose where files
  // go.
  TrashMover trash = review->first->trash ? review->first->trash : TrashMover(&move_to_trash);
  auto outcome = call.blocking(
      [&]() { return run_duplicate_action(*review->second, review->first->library.paths, request, trash); });
  // There are two layers of result. The outer one fails when the work itself broke off, and its
  // text is replaced by a localised one; the inner one carries the action's own refusal, such as a
  // busy review, and is passed on unchanged.
  if (!outcome) return Err(duplicate_message("duplicates.action_failed"));
  if (!*outcome) return Err(std::move(outcome->error()));
  // Items that left the review left the library's folders too (excluded, or moved to the trash
  // even when their rows could not be dropped): the views are told to reload. A worker that is
  // gone changes nothing about the answer.
  if (!(*outcome)->completed.empty() && review->first->library_worker) {
    (void)send_worker_request(*review->first->library_worker, worker_request::LibraryChanged{});
  }
  return CommandAnswer::json(serialize_duplicate_action_result(**outcome));
}

// Only the action is a Task, because it waits for file and database work. The other handlers run
// on the main thread and must stay short.
std::vector<CommandSpec> duplicate_command_rows() {
  return {
      {"cancel_duplicate_review", CommandRuns::Main, cancel_duplicate_review_command},
      {"duplicate_review_action", CommandRuns::Task, duplicate_review_action_command},
      {"duplicate_review_groups", CommandRuns::Main, duplicate_review_groups_command},
      {"duplicate_review_status", CommandRuns::Main, duplicate_review_status_command},
      {"start_duplicate_review", CommandRuns::Main, start_duplicate_review_command},
  };
}

}  // namespace torvel
