// The option commands: reading the options (get_app_options), saving a whole new record
// (set_app_options) and the two small menu commands that change one ui setting each
// (set_thumbnail_label, set_media_sort).
//
// All four commands run on the main thread. The three that change the record hold the options
// lock across the save of options.db and answer with the whole record as saved; a failure leaves
// options.db and the current record as they were.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/commands/command_dispatch.h"
#include "library/catalog/root_setting.h"
#include "library/core/result.h"
#include "library/options/app_options.h"

namespace torvel {

// The reply of get_app_options, compact: {"options":...,"warning":text or null,
// "setup_explicitly_completed":bool}. A poisoned options lock gives the defaults, a poisoned
// warning lock a null warning; it never fails. Takes the two locks one after the other.
std::string get_app_options_reply(AppState& state);

// set_app_options after its arguments: refuses during the shutdown ("app.shutdown_in_progress"),
// validates, saves, then switches the locale, the enabled formats, the record, the duplicate
// switch, clears the start-up warning, applies the face settings, queues rescans when the enabled
// formats changed (unless `defer_rescan`), emits "people-changed" and returns the saved record.
// Errors are the translated texts of validation and refusal, the save's text, or
// kPoisonedLockText.
Result<AppOptions> set_app_options(AppState& state, AppOptions options, bool defer_rescan,
                                   const std::optional<std::string>& exclude_rescan_root);

// Puts `label` into ui.thumbnail_label of a copy of the current record and saves it; the save's
// validation refuses a label other than "resolution", "filename", "none" or "tags".
Result<AppOptions> set_thumbnail_label(AppState& state, std::string label);

// Puts the sort into the ui group of a copy of the current record and saves it.
Result<AppOptions> set_media_sort(AppState& state, MediaSort sort, bool reverse_sort);

// The roots a format change rescans, in manifest order: every root whose policy is not excluded,
// except one with the same path as `exclude_root`.
std::vector<RootSetting> rescan_targets(std::span<const RootSetting> roots,
                                        const std::optional<std::string>& exclude_root);

// The command bodies.
Result<CommandAnswer> get_app_options_command(CommandCall& call);
Result<CommandAnswer> set_app_options_command(CommandCall& call);
Result<CommandAnswer> set_thumbnail_label_command(CommandCall& call);
Result<CommandAnswer> set_media_sort_command(CommandCall& call);

// The rows of these commands in the command table.
std::vector<CommandSpec> option_command_rows();

}  // namespace torvel
