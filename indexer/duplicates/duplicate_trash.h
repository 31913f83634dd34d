// Moving one validated surplus copy to the trash. The target and its keeper are opened before the
// re-proof and held open until the move is over. Linux has no share modes that would keep other
// programs from writing, renaming or replacing them meanwhile, so instead the file is checked
// right before the move (the path still names the held file, unchanged since the re-proof) and
// the move is confirmed after it (the held file itself now lies in a trash folder, unchanged).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "indexer/files/file_stamp.h"
#include "platform/trash/trash.h"

namespace torvel {

inline constexpr const char* kRecycleThreadName = "recycle-file";

// A regular file held open for reading, with the canonical path it was opened by. Closes on
// destruction. Movable.
class DuplicateTarget {
 public:
  DuplicateTarget(int fd, std::string canonical) : fd_(fd), canonical_(std::move(canonical)) {}
  DuplicateTarget(DuplicateTarget&& other) noexcept;
  DuplicateTarget& operator=(DuplicateTarget&&) = delete;
  DuplicateTarget(const DuplicateTarget&) = delete;
  ~DuplicateTarget();

  int fd() const { return fd_; }
  const std::string& canonical() const { return canonical_; }

 private:
  int fd_ = -1;
  std::string canonical_;
};

// Opens `path` (absolute, without NUL) by its canonical path, refusing anything but a regular
// file (a directory, a link that was opened instead of followed, a FIFO). None on any refusal.
std::optional<DuplicateTarget> open_duplicate_target(std::string_view path);

// The stamp of the held file (fstat): its identity, size and modification time.
std::optional<FileStamp> held_file_stamp(const DuplicateTarget& target);

// Moves the file at `path` (the re-proof's canonical path of `target`) to the trash with `mover`,
// on a thread named kRecycleThreadName that is joined before returning. Only when, right before
// the move, both the held file and the entry at `path` (not following a link) have the stamp
// `expected` (identity, size, modification time); and succeeds only when, after it, the held file
// is still that version, `path` no longer names it, and it lies in the "files" folder of a trash
// beside its ".trashinfo". False otherwise; the mover is not called when the first check fails.
bool recycle_file(const std::string& path, const DuplicateTarget& target, const FileStamp& expected,
                  const TrashMover& mover);

}  // namespace torvel
