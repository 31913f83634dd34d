// The folder watcher over inotify. One watch per folder; the delivery thread reads the inotify
// descriptor and an eventfd that wakes it (to stop, or to hand over errors found by watch()).
//
// The table of watches (descriptor -> folder path) is shared by watch()/unwatch() on the caller's
// thread and by the delivery thread, which adds the folders that appear; one mutex guards it.
// Items for the sink are gathered under that mutex and delivered after it is released, so a slow
// sink never holds up watch() or unwatch().
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "library/core/thread.h"
#include "platform/watch/folder_watcher.h"

namespace torvel {
namespace {

constexpr std::uint32_t kFolderMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR;

std::string trim_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool is_within(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path.front() == '/';
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || path == "/") return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string join(const std::string& folder, std::string_view name) {
  return folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
}

std::string errno_text(int error) { return std::strerror(error); }

// A folder raced away (deleted, replaced by a file or a link) between being listed and watched.
bool vanished(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

}  // namespace

struct InotifyWatcher::State {
  int fd = -1;
  int wake_fd = -1;
  InotifyHooks hooks;
  WatchSink sink;
  NamedThread thread;

  std::mutex mutex;                    // guards everything below
  std::map<int, std::string> folders;  // watch descriptor -> folder path
  std::set<std::string> roots;         // the paths given to watch(), trailing "/" cut
  std::vector<WatchItem> pending;      // errors found by watch(), for the delivery thread
  bool stopped = false;
  int last_error = 0;  // errno of the latest failed add_folder

  ~State() {
    if (fd >= 0) ::close(fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  bool in_a_root(const std::string& path) const {
    for (const auto& root : roots) {
      if (is_within(path, root)) return true;
    }
    return false;
  }

  // A watch is kept while its folder lies in a root or is the parent of one.
  bool needed(const std::string& folder) const {
    for (const auto& root : roots) {
      if (is_within(folder, root) || parent_of(root) == folder) return true;
    }
    return false;
  }

  Result<int, WatchError> add_folder(const std::string& folder, bool follow) {
    const std::uint32_t mask = kFolderMask | (follow ? 0u : std::uint32_t(IN_DONT_FOLLOW));
    const int wd = hooks.add_watch(fd, folder.c_str(), mask);
    if (wd < 0) {
      const int error = errno;
      last_error = error;
      if (error == ENOSPC) {
        return Err(WatchError{WatchErrorKind::WatchLimit, folder,
                              "inotify watch limit reached (fs.inotify.max_user_watches): " + folder});
      }
      return Err(WatchError{WatchErrorKind::Io, folder, "cannot watch " + folder + ": " + errno_text(error)});
    }
    // The same folder reached under a new name (moved) keeps its descriptor: the newest name holds.
    folders[wd] = folder;
    return wd;
  }

  // Watches `top` and every folder below it, never through a link (`top` itself is followed when
  // `follow_top`). With `found`, every entry below `top` is listed there. Folders that vanish
  // meanwhile are skipped; other failures go to `errors`, except the watch limit, which ends the
  // walk and is returned.
  Status<WatchError> walk(const std::string& top, bool follow_top, std::vector<std::string>* found,
                          std::vector<WatchItem>& errors) {
    std::vector<std::string> stack{top};
    bool first = true;
    while (!stack.empty()) {
      const std::string folder = std::move(stack.back());
      stack.pop_back();
      const bool follow = first && follow_top;
      first = false;
      if (auto wd = add_folder(folder, follow); !wd) {
        if (wd.error().kind == WatchErrorKind::WatchLimit) return Err(std::move(wd.error()));
        if (!vanished(last_error)) errors.emplace_back(std::move(wd.error()));
        continue;
      }
      // Listed after its watch is set, so an entry made in between is reported by the watch.
      const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
      if (dfd < 0) {
        const int error = errno;
        if (!vanished(error)) {
          errors.emplace_back(
              WatchError{WatchErrorKind::Io, folder, "cannot list " + folder + ": " + errno_text(error)});
        }
        continue;
      }
      DIR* dir = ::fdopendir(dfd);
      if (dir == nullptr) {
        ::close(dfd);
        continue;
      }
      while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string child = join(folder, name);
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat st {};
          is_folder = ::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (found != nullptr) found->push_back(child);
        if (is_folder) stack.push_back(std::move(child));
      }
      ::closedir(dir);
    }
    return {};
  }

  void remove_unneeded() {
    for (auto it = folders.begin(); it != folders.end();) {
      if (needed(it->second)) {
        ++it;
        continue;
      }
      ::inotify_rm_watch(fd, it->first);  // fails harmlessly when the kernel dropped it already
      it = folders.erase(it);
    }
  }

  void remove_below(const std::string& top) {
    for (auto it = folders.begin(); it != folders.end();) {
      if (!is_within(it->second, top)) {
        ++it;
        continue;
      }
      ::inotify_rm_watch(fd, it->first);
      it = folders.erase(it);
    }
  }

  // Turns one inotify record into items for the sink. Called with the mutex held.
  void handle(const inotify_event& ev, std::vector<WatchItem>& out) {
    if (ev.mask & IN_Q_OVERFLOW) {
      // The lost events may have named new folders: walking the roots again watches them (a
      // folder watched already keeps its descriptor), and the Rescan event has the roots rescanned.
      out.emplace_back(
          WatchError{WatchErrorKind::QueueOverflow, "", "inotify event queue overflowed: changes were lost"});
      for (const auto& root : roots) {
        if (auto walked = walk(root, true, nullptr, out); !walked) out.emplace_back(std::move(walked.error()));
      }
      out.emplace_back(WatchEvent{WatchEventKind::Rescan, {roots.begin(), roots.end()}});
      return;
    }
    const auto it = folders.find(ev.wd);
    if (it == folders.end()) return;
    if (ev.mask & IN_IGNORED) {  // the kernel dropped the watch: its folder is gone
      folders.erase(it);
      return;
    }
    if (ev.len == 0) return;  // the folder itself changed; its parent's watch reports that
    const std::string path = join(it->second, ev.name);
    if (!in_a_root(path)) return;  // a sibling of a root, seen through the root's parent watch

    WatchEventKind kind = WatchEventKind::Modified;
    if (ev.mask & IN_CREATE) kind = WatchEventKind::Created;
    else if (ev.mask & IN_MOVED_TO) kind = WatchEventKind::MovedIn;
    else if (ev.mask & IN_DELETE) kind = WatchEventKind::Removed;
    else if (ev.mask & IN_MOVED_FROM) kind = WatchEventKind::MovedOut;
    out.emplace_back(WatchEvent{kind, {path}});

    if (!(ev.mask & IN_ISDIR)) return;
    if (kind == WatchEventKind::MovedOut) {
      // Its watches now follow a folder elsewhere; if it moves back in it is walked afresh.
      remove_below(path);
    } else if (kind == WatchEventKind::Created || kind == WatchEventKind::MovedIn) {
      std::vector<std::string> found;
      auto walked = walk(path, roots.count(path) > 0, &found, out);
      if (!found.empty()) out.emplace_back(WatchEvent{WatchEventKind::Created, std::move(found)});
      if (!walked) out.emplace_back(std::move(walked.error()));
    }
  }

  void deliver(std::vector<WatchItem>& items) {
    for (auto& item : items) {
      run_catching_panic("watch", "event sink", [&] { sink(std::move(item)); });
    }
    items.clear();
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    std::vector<WatchItem> items;
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        const int error = errno;
        if (error == EINTR) continue;
        items.emplace_back(WatchError{WatchErrorKind::Io, "", "poll failed: " + errno_text(error)});
        deliver(items);
        return;
      }
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)::read(wake_fd, &count, sizeof count);
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped) return;
        items = std::move(pending);
        pending.clear();
      }
      if (fds[0].revents & POLLIN) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
          std::lock_guard<std::mutex> lock(mutex);
          for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
            handle(*ev, items);
            at += ssize_t(sizeof(inotify_event) + ev->len);
          }
        }
      }
      deliver(items);
    }
  }
};

InotifyWatcher::InotifyWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

InotifyWatcher::~InotifyWatcher() { stop(); }

Result<std::unique_ptr<InotifyWatcher>> InotifyWatcher::create(WatchSink sink, InotifyHooks hooks) {
  auto state = std::make_unique<State>();
  state->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->fd < 0) return Err("cannot start the folder watcher: " + errno_text(errno));
  state->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wake_fd < 0) return Err("cannot start the folder watcher: " + errno_text(errno));
  state->hooks = std::move(hooks);
  if (!state->hooks.add_watch) {
    state->hooks.add_watch = [](int fd, const char* path, std::uint32_t mask) {
      return ::inotify_add_watch(fd, path, mask);
    };
  }
  state->sink = std::move(sink);
  State* raw = state.get();
  state->thread = spawn_named("folder-watcher", [raw] { raw->run(); });
  return std::unique_ptr<InotifyWatcher>(new InotifyWatcher(std::move(state)));
}

Status<> InotifyWatcher::watch(const std::string& path) {
  State& s = *state_;
  std::vector<WatchItem> errors;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.stopped) return Err("the folder watcher has stopped");
    const std::string root = trim_trailing_slashes(path);
    if (s.roots.count(root) > 0) return Ok();
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return Err("cannot watch " + root + ": " + errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return Err("cannot watch " + root + ": not a folder");

    std::set<int> before;
    for (const auto& entry : s.folders) before.insert(entry.first);
    s.roots.insert(root);
    auto walked = s.walk(root, true, nullptr, errors);
    const std::string parent = parent_of(root);
    if (walked && !parent.empty()) {
      // Without the parent's watch a deleted root could not be seen coming back; only the watch
      // limit makes that fatal.
      if (auto wd = s.add_folder(parent, true); !wd && wd.error().kind == WatchErrorKind::WatchLimit) {
        walked = Err(std::move(wd.error()));
      }
    }
    if (!walked) {
      s.roots.erase(root);
      for (auto it = s.folders.begin(); it != s.folders.end();) {
        if (before.count(it->first) > 0) {
          ++it;
          continue;
        }
        ::inotify_rm_watch(s.fd, it->first);
        it = s.folders.erase(it);
      }
      return Err(std::move(walked.error().message));
    }
    if (errors.empty()) return Ok();
    for (auto& e : errors) s.pending.push_back(std::move(e));
  }
  const std::uint64_t one = 1;
  (void)::write(s.wake_fd, &one, sizeof one);
  return Ok();
}

Status<> InotifyWatcher::unwatch(const std::string& path) {
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  const std::string root = trim_trailing_slashes(path);
  if (s.roots.erase(root) == 0) return Err("not watched: " + root);
  s.remove_unneeded();
  return Ok();
}

void InotifyWatcher::stop() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.stopped) return;
    s.stopped = true;
  }
  const std::uint64_t one = 1;
  (void)::write(s.wake_fd, &one, sizeof one);
  (void)s.thread.join();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.folders.clear();
  s.roots.clear();
  s.sink = nullptr;
  ::close(s.fd);  // closing the instance removes every watch at once
  s.fd = -1;
}

std::size_t InotifyWatcher::watch_count() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->folders.size();
}

}  // namespace torvel
