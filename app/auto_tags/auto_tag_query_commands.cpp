/*
 * Answers the page's requests to list, count, review and search automatic tags. Each command
 * parses its arguments first, then fetches the application state, and hands the real work to the
 * blocking pool in a closure that owns all it needs. The result comes back as a value and is
 * turned into JSON on the command's side. The two review commands share one path, review_answer,
 * and differ in whether they pass a single tag's change or an accept flag.
 */
#include "app/auto_tags/auto_tag_query_commands.h"

#include <tuple>

#include "app/auto_tags/auto_tag_listing.h"
#include "app/auto_tags/auto_tag_review.h"
#include "app/auto_tags/auto_tag_state.h"
#include "app/auto_tags/semantic_search.h"
#include "app/commands/command_answers.h"

namespace torvel {
namespace {

// The locale may be absent; list_auto_tags then labels the rows in its default language.
struct ListArgs {
  std::vector<std::int64_t> ids;
  std::optional<std::string> locale;
  static auto fields() {
    return std::tuple{arg_field("ids", &ListArgs::ids), arg_field("locale", &ListArgs::locale)};
  }
};

struct IdsArgs {
  std::vector<std::int64_t> ids;
  static auto fields() { return std::tuple{arg_field("ids", &IdsArgs::ids)}; }
};

// Turns the page's status word into the enum and words the refusal itself: "done" gives "unknown
// variant `done`, expected one of `suggested`, `accepted`, `rejected`". A value that is not a
// string is refused as a type mismatch.
Result<AutoTagStatus> status_arg(const nlohmann::json& value) {
  constexpr const char* kExpected = "one of `suggested`, `accepted`, `rejected`";
  if (!value.is_string()) return Err(mismatch_reason(kExpected, value));
  // The string test above must stay ahead of this line, since get_ref throws when the JSON value
  // has another type.
  const auto& word = value.get_ref<const std::string&>();
  auto status = auto_tag_status_from_word(word);
  if (!status) return Err("unknown variant `" + word + "`, expected " + kExpected);
  return *status;
}

struct SetStatusArgs {
  std::int64_t media_id = 0;
  std::string concept_id;
  AutoTagStatus status = AutoTagStatus::Suggested;
  static auto fields() {
    // The page's names are in camel case, so the key is mediaId while the member is media_id.
    // Renaming a key here breaks the page's calls.
    return std::tuple{arg_field("mediaId", &SetStatusArgs::media_id),
                      arg_field("conceptId", &SetStatusArgs::concept_id),
                      arg_field("status", &SetStatusArgs::status, &status_arg)};
  }
};

struct ReviewArgs {
  std::vector<std::int64_t> ids;
  bool accept = false;
  static auto fields() {
    return std::tuple{arg_field("ids", &ReviewArgs::ids), arg_field("accept", &ReviewArgs::accept)};
  }
};

struct SearchArgs {
  std::string query;
  static auto fields() { return std::tuple{arg_field("query", &SearchArgs::query)}; }
};

Result<CommandAnswer> list_auto_tags_command(CommandCall& call) {
  auto args = call.args<ListArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  // The path is copied and the arguments are moved into the closure, so the work on the pool
  // refers to nothing in this call's frame.
  auto rows = unwrap(call.blocking([db = (*state)->library.paths.library_db, args = std::move(*args)] {
    return list_auto_tags(db, args.ids, args.locale);
  }));
  if (!rows) return Err(std::move(rows.error()));
  std::string out;
  out.reserve(128);
  serialize_auto_tag_rows(*rows, out);
  return CommandAnswer::json(std::move(out));
}

Result<CommandAnswer> auto_tag_counts_command(CommandCall& call) {
  auto args = call.args<IdsArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  auto counts = unwrap(call.blocking(
      [db = (*state)->library.paths.library_db, ids = std::move(args->ids)] { return auto_tag_counts(db, ids); }));
  if (!counts) return Err(std::move(counts.error()));
  return CommandAnswer::json(auto_tag_counts_json(*counts));
}

// Runs either kind of review. With a change present, accept is not read; without one, accept
// decides between accepting and rejecting the suggested tags.
Result<CommandAnswer> review_answer(CommandCall& call, std::vector<std::int64_t> ids,
                                    std::optional<TagStatusChange> change, bool accept) {
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  auto result =
      unwrap(call.blocking([paths = (*state)->library.paths, ids = std::move(ids), change = std::move(change),
                            accept] { return update_auto_tag_statuses(paths, ids, change, accept); }));
  if (!result) return Err(std::move(result.error()));
  return CommandAnswer::json(review_result_json(*result));
}

Result<CommandAnswer> set_auto_tag_status_command(CommandCall& call) {
  auto args = call.args<SetStatusArgs>();
  if (!args) return Err(std::move(args.error()));
  // A single tag travels as a list of one item. The trailing false has no effect, because a change
  // is given.
  return review_answer(call, {args->media_id}, TagStatusChange{std::move(args->concept_id), args->status}, false);
}

Result<CommandAnswer> review_auto_tags_command(CommandCall& call) {
  auto args = call.args<ReviewArgs>();
  if (!args) return Err(std::move(args.error()));
  // Without a change the update covers every suggested tag of the listed items, in the direction
  // accept gives.
  return review_answer(call, std::move(args->ids), std::nullopt, args->accept);
}

Result<CommandAnswer> semantic_search_command(CommandCall& call) {
  auto args = call.args<SearchArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  // Search needs the tagging state, unlike the other commands here, so a null handle is refused
  // before work is sent to the pool.
  if (!(*state)->auto_tags) return Err(auto_tag_state_unavailable());
  // The closure holds a shared handle, which keeps the tagging state alive until the search
  // returns.
  auto hits = unwrap(call.blocking([tags = (*state)->auto_tags, query = std::move(args->query)] {
    return perform_semantic_search(*tags, query);
  }));
  if (!hits) return Err(std::move(hits.error()));
  return CommandAnswer::json(semantic_search_hits_json(*hits));
}

}  // namespace

// Each row runs as a task, because its handler waits for work on the blocking pool.
std::vector<CommandSpec> auto_tag_query_command_rows() {
  return {
      {"auto_tag_counts", CommandRuns::Task, auto_tag_counts_command},
      {"list_auto_tags", CommandRuns::Task, list_auto_tags_command},
      {"review_auto_tags", CommandRuns::Task, review_auto_tags_command},
      {"semantic_search", CommandRuns::Task, semantic_search_command},
      {"set_auto_tag_status", CommandRuns::Task, set_auto_tag_status_command},
  };
}

}  // namespace torvel
