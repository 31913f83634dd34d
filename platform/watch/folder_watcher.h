// The recursive folder watcher: one inotify watch per folder below each watched path, new folders
// added as they appear. Every change is delivered, on the watcher's own thread, to one sink as an
// event (a kind and absolute paths) or as an error; the sink sees them unfiltered and in order.
//
// A folder that appears below a watched path (created, `mkdir -p`, moved in) gets its watches and
// an event naming everything it already holds, since files written into it before its watch was
// set would otherwise never be reported. Symbolic links are never followed below a watched path;
// the watched path itself may be a link the user named. Each watched path's parent folder is
// watched as well, so that a watched folder that is deleted and made again is watched again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "library/core/result.h"

namespace torvel {

enum class WatchEventKind {
  Created,   // a file or folder appeared, or was found in a folder that appeared
  Modified,  // a file was written and closed, or its attributes changed
  Removed,   // a file or folder was deleted
  MovedOut,  // renamed away from this name
  MovedIn,   // renamed to this name
  Rescan,    // changes were lost (queue overflow): the paths are the watched roots
};

struct WatchEvent {
  WatchEventKind kind = WatchEventKind::Created;
  std::vector<std::string> paths;
};

enum class WatchErrorKind {
  QueueOverflow,  // the kernel's event queue overflowed; a Rescan event follows
  WatchLimit,     // inotify_add_watch failed with ENOSPC (fs.inotify.max_user_watches)
  Io,             // any other failure to watch or read a folder
};

struct WatchError {
  WatchErrorKind kind = WatchErrorKind::Io;
  std::string path;  // the folder concerned; empty for a queue overflow
  std::string message;
};

using WatchItem = std::variant<WatchEvent, WatchError>;
// Called on the watcher's thread, one item at a time. It must not call back into the watcher.
using WatchSink = std::function<void(WatchItem)>;

// What the application needs of a folder watcher; tests of its users substitute a fake.
class FolderWatcher {
 public:
  virtual ~FolderWatcher() = default;
  // Watches `path` and every folder below it. Fails when the path is not a folder, or when a watch
  // cannot be set (the watch limit included); a failed call leaves no watch of its own behind.
  virtual Status<> watch(const std::string& path) = 0;
  // Ends the watch of a path given to watch(). Fails only when the path was never watched (or was
  // already unwatched); a path whose folder the kernel stopped watching (deleted) still succeeds.
  virtual Status<> unwatch(const std::string& path) = 0;
};

// The system calls the watcher makes, replaceable by tests (to make add_watch fail with ENOSPC): a
// test's injection point, not a seam (the application leaves it empty: the real calls).
struct InotifyHooks {
  // inotify_add_watch: a watch descriptor, or -1 with errno set.
  std::function<int(int fd, const char* path, std::uint32_t mask)> add_watch;
};

class InotifyWatcher final : public FolderWatcher {
 public:
  // Opens the inotify instance and starts the delivery thread "folder-watcher".
  static Result<std::unique_ptr<InotifyWatcher>> create(WatchSink sink, InotifyHooks hooks = {});
  ~InotifyWatcher() override;  // stop()

  // Both may be called from any thread, concurrently with the delivery thread.
  Status<> watch(const std::string& path) override;
  Status<> unwatch(const std::string& path) override;

  // Stops the delivery thread, removes every watch and drops the sink (closing a channel behind
  // it). Idempotent; watch() fails afterwards.
  void stop();

  // The number of inotify watches held now (folders plus the parents of watched paths).
  std::size_t watch_count() const;

  struct State;

 private:
  explicit InotifyWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace torvel
