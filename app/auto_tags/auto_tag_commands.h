// The tagging control commands: auto_tag_status (the polled status), prepare_auto_tag_model (the
// setup thread, which hands over to a scan of the photos queued meanwhile), start_auto_tag_scan
// and stop_auto_tag_scan. Starts are serialised by the control lock, held from the first check
// until the new thread is registered, so at most one of preparing and running is ever set. The
// commands never wait for a job; the jobs report through the status alone.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/auto_tags/auto_tag_state.h"
#include "app/commands/command_dispatch.h"
#include "library/core/result.h"

namespace torvel {

// Appends each id of `ids` that `pending` does not hold yet, in order.
void collect_unique_ids(std::vector<std::int64_t>& pending, std::span<const std::int64_t> ids);

// The localised message of a failure text, for the visual search.
std::string failure_message_text(std::string_view failure);

// The commands' bodies on the runtime state: null (success) or the localised refusal.
Result<AutoTagRunStatus> auto_tag_status_of(AutoTagState& tags);
Status<> prepare_auto_tag_model(const std::shared_ptr<AutoTagState>& tags);
Status<> start_auto_tag_scan(const std::shared_ptr<AutoTagState>& tags, std::span<const std::int64_t> ids);
void stop_auto_tag_scan(AutoTagState& tags);

// The body of the setup thread: the preparation counted as one job, then its outcome published
// and, when photos were queued, their scan started.
void auto_tag_setup_thread(const std::shared_ptr<AutoTagState>& tags);

std::vector<CommandSpec> auto_tag_control_command_rows();

}  // namespace torvel
