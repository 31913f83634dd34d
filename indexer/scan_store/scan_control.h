// The control record every stage of a scan is handed, the import pause gate it waits at, and the
// scan's error value. Lower than the scan pipeline so that the catalogue writers, which take a
// control and can be cancelled, and the pipeline that drives them share one definition.
//
// Cancellation is one shared flag read without a lock. For a root scan the flag is the gate's own
// `stop` flag; the duplicate review passes a flag that is never set and no gate.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "library/core/result.h"
#include "library/db/db_error.h"

namespace torvel {

inline constexpr const char* kScanCancelledText = "scan cancelled";
inline constexpr const char* kWalkConsumerStoppedText = "scan batch consumer stopped";

enum class ScanErrorKind {
  Cancelled,        // the cancel flag was seen, or the gate was stopped: kScanCancelledText
  ConsumerStopped,  // a send into the scan channel found its receiver gone: kWalkConsumerStoppedText
  DatabaseBusy,     // another connection held a database past the busy time-out (is_database_busy)
  Failed,           // anything else: a database, file-system or lock error, by its text
};

struct ScanError {
  ScanErrorKind kind = ScanErrorKind::Failed;
  std::string message;

  static ScanError cancelled() { return {ScanErrorKind::Cancelled, kScanCancelledText}; }
  static ScanError consumer_stopped() { return {ScanErrorKind::ConsumerStopped, kWalkConsumerStoppedText}; }
  static ScanError failed(std::string text) { return {ScanErrorKind::Failed, std::move(text)}; }

  bool is_cancelled() const { return kind == ScanErrorKind::Cancelled; }
  // The scan may succeed when tried again once the other connection lets go of the database.
  bool is_database_busy() const { return kind == ScanErrorKind::DatabaseBusy; }
  const std::string& text() const { return message; }
  // A database step's failure, by its text; DatabaseBusy when is_database_busy says so. Lets
  // error_from_db (library/db) keep the kind.
  explicit ScanError(const DbError& error)
      : kind(torvel::is_database_busy(error) ? ScanErrorKind::DatabaseBusy : ScanErrorKind::Failed),
        message(error.text()) {}
  // For the writer lock's poisoned text (writer_lock_poisoned_error).
  explicit ScanError(std::string text) : kind(ScanErrorKind::Failed), message(std::move(text)) {}
  ScanError(ScanErrorKind k, std::string text) : kind(k), message(std::move(text)) {}
  ScanError() = default;
};

// A database step's failure as a scan error, by its text; DatabaseBusy for a busy or locked database.
inline ScanError db_failure(const DbError& error) { return ScanError(error); }

// The import pause gate, one per process (held by the application state). `stop` is set once by
// the shutdown and never cleared; it is atomic because a root scan reads it, as its cancel flag,
// without the mutex. `paused` and `scan_parked` are guarded by `mutex`. The mutex is a plain one:
// a holder that failed leaves it usable.
struct ImportPauseGate {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> stop{false};
  bool paused = false;       // the user paused the import
  bool scan_parked = false;  // a (non-quiet) scan thread is waiting at the closed gate

  // Sets `paused`, unless the gate is already stopped.
  void close();
  // Clears `paused` and wakes every waiter.
  void open();
  // Sets `stop`, clears `paused` and wakes every waiter.
  void shut_down();
  bool is_paused();
  bool is_parked();
};

struct ScanControl {
  const std::atomic<bool>* cancel = nullptr;  // never null in a real control; must outlive the scan
  ImportPauseGate* gate = nullptr;            // null: the scan never pauses
  bool quiet = false;                         // wait without setting scan_parked

  bool cancelled() const { return cancel != nullptr && cancel->load(); }
};

// Returns success when the scan may go on; ScanError::cancelled() at once when the cancel flag is
// set; while the gate is paused it waits (setting scan_parked unless quiet), and returns cancelled
// when the gate is stopped; reads the cancel flag again before it returns. Never call it while
// holding library_writer_lock.
Status<ScanError> wait_scan_gate(const ScanControl& control);

}  // namespace torvel
