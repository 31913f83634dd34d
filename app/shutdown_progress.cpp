// The shutdown's progress record and its JSON text.
#include "app/shutdown_progress.h"

#include "library/core/json_writer.h"
#include "library/i18n/i18n.h"

namespace torvel {

// Keeps the shutdown's phase and message in one mutex-guarded cell and renders them as JSON.
// Writers go through set_shutdown_status and readers through shutdown_progress_snapshot. Setting
// the status does not emit the event, so a caller that wants the interface told must also call
// emit_shutdown_progress.
std::string_view shutdown_phase_name(ShutdownPhase phase) {
  switch (phase) {
    case ShutdownPhase::Idle: return "idle";
    case ShutdownPhase::Stopping: return "stopping";
    case ShutdownPhase::Saving: return "saving";
    case ShutdownPhase::Finished: return "finished";
    case ShutdownPhase::Error: return "error";
  }
  return "error";
}

std::string serialize_shutdown_progress(const ShutdownProgress& progress) {
  JsonWriter w;
  w.begin_object();
  w.key("phase").value(shutdown_phase_name(progress.phase));
  w.key("message").value(progress.message);
  w.end_object();
  return w.take();
}

void emit_shutdown_progress(Shell* app, const ShutdownProgress& progress) {
  if (app != nullptr) (void)app->emit("shutdown-progress", serialize_shutdown_progress(progress));
}

void set_shutdown_status(Mutex<ShutdownProgress>& status, ShutdownPhase phase,
                         std::optional<std::string> message) {
  // The phase and message are replaced together under this guard, so a message from an earlier
  // phase cannot linger.
  auto guard = status.lock();
  if (!guard) return;
  **guard = ShutdownProgress{phase, std::move(message)};
}

ShutdownProgress shutdown_progress_snapshot(Mutex<ShutdownProgress>& status) {
  auto guard = status.lock();
  if (!guard)
    return ShutdownProgress{ShutdownPhase::Error, translate_message(current_locale(), "app.shutdown_failed", {})};
  // The copy is made while the guard is held, so its phase and message belong to the same update.
  return **guard;
}

}  // namespace torvel
