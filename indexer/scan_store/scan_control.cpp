// The wait at the import pause gate. Pausing only sets a flag; resuming and the shutdown wake every
// waiter, so a waiter re-tests the flags after each wake.
#include "indexer/scan_store/scan_control.h"

namespace torvel {

void ImportPauseGate::close() {
  std::lock_guard lock(mutex);
  if (!stop.load()) paused = true;
}

void ImportPauseGate::open() {
  {
    std::lock_guard lock(mutex);
    paused = false;
  }
  changed.notify_all();
}

void ImportPauseGate::shut_down() {
  {
    std::lock_guard lock(mutex);
    stop.store(true);
    paused = false;
  }
  changed.notify_all();
}

bool ImportPauseGate::is_paused() {
  std::lock_guard lock(mutex);
  return paused;
}

bool ImportPauseGate::is_parked() {
  std::lock_guard lock(mutex);
  return scan_parked;
}

Status<ScanError> wait_scan_gate(const ScanControl& control) {
  if (control.cancelled()) return Err(ScanError::cancelled());
  if (control.gate != nullptr) {
    ImportPauseGate& gate = *control.gate;
    std::unique_lock lock(gate.mutex);
    while (gate.paused && !gate.stop.load()) {
      if (!control.quiet) gate.scan_parked = true;
      gate.changed.wait(lock);
    }
    if (!control.quiet) gate.scan_parked = false;
    if (gate.stop.load()) return Err(ScanError::cancelled());
  }
  if (control.cancelled()) return Err(ScanError::cancelled());
  return {};
}

}  // namespace torvel
