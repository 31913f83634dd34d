// config, report and set_interactive_throttle, and the lifecycle's rows of the command table.
#include "app/lifecycle/app_commands.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>

#include "app/lifecycle/reveal.h"
#include "app/lifecycle/shutdown.h"
#include "app/thumbnails/thumbnail_service.h"
#include "indexer/roots/roots_manifest.h"
#include "indexer/thumbnails/thumbnail_pool.h"
#include "library/core/json_writer.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

// Answers three commands from the interface and supplies the table rows through which they and two
// other lifecycle commands are reached. Arguments are parsed before the state is fetched, and a
// failure in either step ends the command with that error. The throttle command alone here alters
// the running thumbnail service, under its throttle_lock.
constexpr const char* kScrollResultsFile = "../../bench/data/scroll-results.txt";

struct ReportArgs {
  std::string text;
  static constexpr auto fields() { return std::tuple{arg_field("text", &ReportArgs::text)}; }
};

struct ThrottleArgs {
  bool active = false;
  static constexpr auto fields() { return std::tuple{arg_field("active", &ThrottleArgs::active)}; }
};

}  // namespace

Result<CommandAnswer> config_command(CommandCall& call) {
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  // Loaded on every call rather than taken from the state; a failed load still leaves a complete
  // JSON object.
  auto roots = load_roots(library_paths((*state)->library.dir));
  JsonWriter w;
  w.begin_object();
  w.key("bench").value((*state)->bench);
  w.key("interactive_throttle").value((*state)->interactive_throttle);
  w.key("roots").begin_array();
  if (roots) {
    for (const RootSetting& root : *roots) w.value(root.path);
  }
  w.end_array();
  w.end_object();
  return CommandAnswer::json(w.take());
}

Result<CommandAnswer> report_command(CommandCall& call) {
  auto args = call.args<ReportArgs>();
  if (!args) return Err(std::move(args.error()));
  // Printing stops at a zero byte inside the text, while the file below receives the full size.
  std::fprintf(stderr, "[report] %s\n", args->text.c_str());
  if (std::FILE* file = std::fopen(kScrollResultsFile, "a")) {
    (void)std::fwrite(args->text.data(), 1, args->text.size(), file);
    (void)std::fputc('\n', file);
    std::fclose(file);
  }
  return CommandAnswer::json("null");
}

Result<CommandAnswer> set_interactive_throttle_command(CommandCall& call) {
  auto args = call.args<ThrottleArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  if (!(*state)->interactive_throttle) return Err("interactive throttle is disabled");
  ThumbnailService* thumbnails = (*state)->thumbnails.get();
  // The builder is dereferenced below, so a missing service and a missing builder both end here.
  if (thumbnails == nullptr || !thumbnails->builder) {
    return Err(translate_message(current_locale(), "indexer.thumbnail_builder_stopped"));
  }
  // Held until return, so no other holder of this lock comes between storing the flag and applying
  // the limit.
  auto throttle = thumbnails->throttle_lock->lock();
  if (!throttle) return Err(kPoisonedLockText);
  thumbnails->interactive_active->store(args->active);
  // Worked out afresh each time, so going inactive lifts the cap without a remembered value. With
  // a memory limit of 20 and a pool of 16, this gives 16, cut to 12 while active; a memory limit
  // of 8 gives 8 either way.
  std::uint64_t limit = std::min(thumbnails->memory_worker_limit->load(), thumbnails->pool_size);
  if (args->active) limit = std::min(limit, kInteractiveWorkerCap);
  if (auto set = set_thumbnail_worker_limit(*thumbnails->builder, limit); !set) return Err(std::move(set.error()));
  return CommandAnswer::json("null");
}

std::vector<CommandSpec> lifecycle_command_rows() {
  return {
      {"config", CommandRuns::Main, config_command},
      {"report", CommandRuns::Main, report_command},
      {"set_interactive_throttle", CommandRuns::Main, set_interactive_throttle_command},
      {"shutdown_status", CommandRuns::Main, shutdown_status_command},
      {"startup_ready", CommandRuns::Main, startup_ready_command},
  };
}

}  // namespace torvel
