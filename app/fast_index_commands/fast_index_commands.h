// The fast index's commands: fast_index_status (the status), fast_index_supported (whether a root
// can use the index) and set_fast_index_enabled (switching the helper session on or off, with the
// rescans, the saved preference fast_index_preferred and one fast-index-changed event per call
// that did its work). The switch's session work runs on the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/commands/command_dispatch.h"
#include "app/fast_index/fast_index_state.h"
#include "app/library_worker/library_worker.h"
#include "library/core/result.h"

namespace torvel {

// The blocking part of set_fast_index_enabled: starts and installs a helper (when off) and queues
// the roots' scans unless `rescan` is false, or stops the session. Blocking-pool thread only.
Status<std::string> apply_fast_index_enabled(FastIndexState& fast_index, bool enabled, bool rescan,
                                             AppState& state, std::optional<Sender<LibraryWorkerRequest>> sender);

// set_fast_index_enabled after its arguments; the status after the switch, or the refusal's text.
Result<std::string> set_fast_index_enabled(
    Shell& shell, AppState& state, bool enabled, bool defer_scan,
    const std::function<Status<std::string>(std::function<Status<std::string>()>)>& blocking);

Result<CommandAnswer> fast_index_status_command(CommandCall& call);
Result<CommandAnswer> fast_index_supported_command(CommandCall& call);
Result<CommandAnswer> set_fast_index_enabled_command(CommandCall& call);

std::vector<CommandSpec> fast_index_command_rows();

}  // namespace torvel
