// Connections that outlive one scan. The library worker keeps one pair open for its whole life and
// lends it to every scan it runs: a scan then neither opens nor migrates the databases again, keeps
// its prepared statements from one scan to the next, and never closes the last connection to a
// file, which would make SQLite checkpoint the log into the database and sync both at every scan.
// Over a run of rescans it also puts off SQLite's own checkpoints until the run is over.
#pragma once

#include <cstdint>
#include <optional>

#include "library/db/connection.h"
#include "library/db/library_paths.h"

namespace torvel {

struct HeldConnections {
  Connection library;  // read-write and migrated once open; empty until then
  Connection thumbs;
};

// Opens whichever of the two is still empty (open_library_db, open_thumbs_db). One that cannot be
// opened stays empty, and its error is dropped: a scan without both opens and reports its own.
void open_held_connections(HeldConnections& held, const LibraryPaths& paths);

// Lends `held` to a scan's two connection slots for the loan's own life. Takes both when both are
// open and leaves everything as it is otherwise (active() false: the scan opens its own). When it
// ends it moves them back, rolling back a transaction a failed scan left open, so the next scan
// starts on clean connections. One thread only; the slots must outlive the loan.
class ConnectionLoan {
 public:
  ConnectionLoan(HeldConnections* held, Connection& library, Connection& thumbs);
  ~ConnectionLoan();
  ConnectionLoan(const ConnectionLoan&) = delete;
  ConnectionLoan& operator=(const ConnectionLoan&) = delete;

  bool active() const { return held_ != nullptr; }

 private:
  HeldConnections* held_ = nullptr;  // null: nothing was lent
  Connection& library_;
  Connection& thumbs_;
};

// The log size, in pages, past which the held connections check their logs into the databases
// while a CheckpointDeferral lasts (SQLite's own threshold is 1,000 pages): about 40 MiB of log,
// more than a batch of a few hundred changed folders writes, so that such a batch syncs once.
inline constexpr int kDeferredCheckpointPages = 10000;

// For a run of scans done one after another (the rescans of one batch of changed folders): while
// it lasts, the held connections that are open check their write-ahead logs into the databases
// only past kDeferredCheckpointPages, and as it ends it gives them back their own threshold and
// checks both logs in once, passively (never waiting for a reader or another checkpointer). Every
// check syncs the log and the database, which costs a rescan of a small folder more than its
// writes; deferred, the syncs follow the last rescan instead of standing between the rescans. What
// the scans commit, and when readers see it, does not change. Errors are dropped: a threshold
// that cannot be changed stays as it was, and a log that is not checked in now is checked in by a
// later commit. One thread only; `held` must outlive the deferral, and connections lent to a scan
// meanwhile (ConnectionLoan) must be back when it ends.
class CheckpointDeferral {
 public:
  explicit CheckpointDeferral(HeldConnections& held);
  ~CheckpointDeferral();
  CheckpointDeferral(const CheckpointDeferral&) = delete;
  CheckpointDeferral& operator=(const CheckpointDeferral&) = delete;

 private:
  HeldConnections& held_;
  std::optional<std::int64_t> library_pages_;  // the threshold to give back; none: left as it was
  std::optional<std::int64_t> thumbs_pages_;
};

}  // namespace torvel
