// The orderly shutdown's progress as the interface sees it: the phase with its optional message,
// the one JSON text that both the `shutdown-progress` event and the `shutdown_status` command
// answer carry, and the status cell that holds it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "library/core/mutex.h"
#include "platform/shell/shell.h"

namespace torvel {

enum class ShutdownPhase { Idle, Stopping, Saving, Finished, Error };

struct ShutdownProgress {
  ShutdownPhase phase = ShutdownPhase::Idle;
  std::optional<std::string> message;  // only with Error: the localised failure text
  bool operator==(const ShutdownProgress&) const = default;
};

// "idle", "stopping", "saving", "finished", "error".
std::string_view shutdown_phase_name(ShutdownPhase phase);

// {"phase":"stopping","message":null}: compact, a missing message as null, never "".
std::string serialize_shutdown_progress(const ShutdownProgress& progress);

// Emits `shutdown-progress`; the outcome is ignored. A null app drops it.
void emit_shutdown_progress(Shell* app, const ShutdownProgress& progress);

// Replaces the status under its lock; a poisoned lock keeps the status as it was.
void set_shutdown_status(Mutex<ShutdownProgress>& status, ShutdownPhase phase, std::optional<std::string> message);

// The status as it stands; a poisoned lock reads as Error with the localised "app.shutdown_failed".
ShutdownProgress shutdown_progress_snapshot(Mutex<ShutdownProgress>& status);

}  // namespace torvel
