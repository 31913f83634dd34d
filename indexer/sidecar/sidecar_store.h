// The sidecar store: the one read-modify-write cycle through which every writer changes a folder's
// sidecar ".lumora-desk.json", the sidecar's modification time, the atomic replacement of the file
// and the own-write registry that lets the folder watcher recognise the program's own writes.
//
// The document is a JSON object with `version` (1 in documents created here) and `files` (one
// member per file name, each an object of annotations). Every other member, at the root or in an
// entry, is kept through every update. A sidecar that exists but cannot be read, is not JSON, is not
// an object, has a `files` that is not an object, or carries a `version` above 1 (written by a newer
// program) is never overwritten: the update fails and the file stays byte for byte as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "indexer/files/io_error.h"
#include "library/catalog/folder_root.h"
#include "library/core/clock.h"
#include "library/core/result.h"

namespace torvel {

// A failed sidecar operation: the text the caller may show, and the underlying cause (the parser's
// or the system's words), which is not part of the text.
struct SidecarError {
  std::string text;
  std::string cause;
};

// The error of a message key ("sidecar.corrupt_json", ...), translated in the process-wide locale
// at this moment.
SidecarError sidecar_message_error(std::string_view key, std::string cause = {});
SidecarError sidecar_io_error(const IoError& error);

enum class SidecarUpdateMode {
  // Non-object entries are skipped; empty entries are dropped; a document left with no entries
  // and nothing besides `files` and `version` is deleted.
  Prune,
  // A named entry that is not an object fails the update; empty entries stay; always written.
  Strict,
};

// The writer's change to one named entry, which it edits in place. It must not throw: a failure
// inside it poisons sidecar_lock for the rest of the process.
using SidecarEntryStep = std::function<void(const std::string& name, nlohmann::json& entry)>;

inline constexpr const char* kSidecarFolderIsLinkText =
    "the folder is reached through a link below its root; its sidecar is not written";

// `folder` joined with ".lumora-desk.json".
std::string sidecar_path(std::string_view folder);

// The update cycle. Takes sidecar_lock (poisoned: kSidecarLockPoisonedText, nothing touched), opens
// the folder from `root`, the root it was catalogued under (folder_write_root; "/" when it has
// none), with open_folder_below_root: the root as named, every component below it without following
// a link, so a folder that is or lies below a link is refused with kSidecarFolderIsLinkText (the
// walk of a scan never follows one, so such a link was put there after the scan). It holds an
// exclusive lock on the folder against the updates of other processes, loads the folder's sidecar
// (a missing file starts as {"files": {}, "version": 1}), gives each name's entry to `step` in
// order (creating an empty entry for a name without one), then deletes or writes the sidecar as
// `mode` says. Every file step is relative to the opened folder. A
// write goes through ".lumora-desk.json.tmp" (a stale one is removed first; created exclusively,
// never through a link), is flushed to disk and renamed over the sidecar, and is registered in the
// own-write registry; so is the deletion of a sidecar that was there. A document whose written form would exceed
// kMaxSidecarBytes, which no reader accepts, is not written (an I/O-style error).
// Returns the sidecar's new time (sidecar_mtime_ms) after a write, none after a deletion or when the
// time cannot be read. `found_time`, when given, receives the sidecar's time as the update found it
// under the locks (none: no sidecar), before anything is read or written. Errors: "sidecar lock
// poisoned"; the I/O error's text; the localised "sidecar.corrupt_json", "sidecar.invalid_format",
// "sidecar.invalid_files", "sidecar.invalid_file_item". On every error the sidecar is as it was.
// The caller may hold edit_operation_lock, the scan lock or the face or tag locks, never
// library_writer_lock.
Result<std::optional<std::int64_t>, SidecarError> update_sidecar(std::string_view folder,
                                                                 std::span<const std::string> names,
                                                                 SidecarUpdateMode mode,
                                                                 const SidecarEntryStep& step,
                                                                 std::optional<std::int64_t>* found_time = nullptr,
                                                                 std::string_view root = kFilesystemRoot);

// The last-write time of the folder's sidecar in whole milliseconds since 1970 (truncated); none
// when there is no regular sidecar file, its metadata cannot be read, or it lies before 1970.
std::optional<std::int64_t> sidecar_mtime_ms(std::string_view folder);

// A folder time that no sidecar has (sidecar_mtime_ms is never negative). Recorded for a folder
// whose sidecar may no longer agree with the catalogue, it makes the next scan take the sidecar over.
inline constexpr std::int64_t kUnmatchedSidecarTime = -1;

// The two attribute states the store sets. On Linux a sidecar is hidden by its leading dot, and
// neither state leaves the file read-only: both make it writable by its owner. The outcome is
// ignored; links are never followed.
enum class FileAttributes { Normal, Hidden };
void set_file_attributes(const std::string& path, FileAttributes attributes);

// Renames the temporary file over the sidecar (atomic; replaces a read-only sidecar as well).
Status<IoError> replace_sidecar_file(const std::string& temp_path, const std::string& sidecar_path);

// Reads a whole sidecar without following a link and without ever blocking on the open: nullopt when
// the file or its folder does not exist; an error for anything else that keeps it from being read
// (a FIFO, a device or a directory: kNotRegularFileText; a link, a file over kMaxSidecarBytes, a
// system error).
Result<std::optional<std::string>, IoError> read_sidecar_bytes(const std::string& path);

// One registered write: when it was registered (monotonic) and the file's size and last-write time
// (nanoseconds since 1970; none before 1970) read right after the write, or that the write deleted
// the file.
struct SidecarWriteStamp {
  Clock::Instant registered_at;
  std::optional<unsigned __int128> mtime_ns;
  std::uint64_t size = 0;
  bool deleted = false;
};

// How long a write counts as the program's own.
inline constexpr std::chrono::seconds kOwnWriteWindow{5};

// The own-write registry: path key of a sidecar -> the stamp of its latest write. Its mutex is held
// for one registration or one check only. Any thread.
class SidecarWriteRegistry {
 public:
  explicit SidecarWriteRegistry(Clock& clock) : clock_(clock) {}

  // Records the file's current size and time; does nothing when its metadata cannot be read.
  void register_write(const std::string& path);
  // Records that the program has just deleted the file.
  void register_deletion(const std::string& path);
  // True when `path` is a sidecar whose registered write is at most kOwnWriteWindow old and whose
  // size and time still equal the registered ones, or whose registered deletion is that old and
  // which is still absent. Stamps older than the window are purged first; a matching stamp stays,
  // so every report of one write within the window is own.
  bool is_own_write(const std::string& path);
  std::size_t size() const;

 private:
  // Keeps `stamp` for `path`, timed now.
  void record(const std::string& path, SidecarWriteStamp stamp);
  Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, SidecarWriteStamp> stamps_;
};

// The process-wide registry on the system clock.
SidecarWriteRegistry& sidecar_write_registry();
// register_write and register_deletion on the process-wide registry.
void register_sidecar_write(const std::string& path);
void register_sidecar_deletion(const std::string& path);

}  // namespace torvel
