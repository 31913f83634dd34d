// Connections that outlive one scan. The library worker keeps one pair open for its whole life and
// lends it to every scan it runs: a scan then neither opens nor migrates the databases again, keeps
// its prepared statements from one scan to the next, and never closes the last connection to a
// file, which would make SQLite checkpoint the log into the database and sync both at every scan.
#pragma once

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

}  // namespace torvel
