// The sidecar update cycle, its file operations and the own-write registry.
//
// Replacing a sidecar never leaves a truncated or mixed file: the new document is written to a
// sibling temporary file created exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, so a link planted under the
// temporary name is never followed), flushed with fsync, and renamed over the sidecar, which the
// file system does atomically; the folder is flushed afterwards so that the rename itself survives
// a crash. A reader therefore sees the old or the new complete document, whenever it looks.
#include "indexer/sidecar/sidecar_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "indexer/files/bounded_read.h"
#include "indexer/write_locks/write_locks.h"
#include "indexer/sidecar/sidecar_format.h"
#include "library/catalog/path_key.h"
#include "library/i18n/i18n.h"
#include "platform/fs/folder_below_root.h"

namespace torvel {
namespace {

std::optional<unsigned __int128> stat_mtime_ns(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u +
         static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
}

std::string too_large_text() { return "larger than " + std::to_string(kMaxSidecarBytes) + " bytes"; }

std::optional<std::int64_t> stat_mtime_ms(const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(OwnedFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  OwnedFd& operator=(OwnedFd&&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Both attribute states leave the file writable by its owner (see set_file_attributes).
void make_owner_writable(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
    ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR);
  }
}

// The whole content of an open regular file, refused past kMaxSidecarBytes.
Result<std::string, IoError> read_whole(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(IoError::from_errno(errno));
  if (!S_ISREG(st.st_mode)) return Err(IoError::other(kNotRegularFileText));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSidecarBytes)
    return Err(IoError::other("the sidecar is " + too_large_text()));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(IoError::from_errno(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxSidecarBytes) return Err(IoError::other("the sidecar is " + too_large_text()));
  }
  return text;
}

// The folder an update works in, opened from its root without following a link below it, so that
// every later step, done relative to this descriptor, stays inside the folder that was catalogued.
Result<OwnedFd, IoError> open_update_folder(std::string_view root, std::string_view folder) {
  auto fd = open_folder_below_root(root, folder);
  if (!fd) {
    const FolderOpenError& error = fd.error();
    if (error.kind == FolderOpenFailure::Os) return Err(IoError::from_errno(error.os_error));
    return Err(IoError::other(error.kind == FolderOpenFailure::BelowLink ? kSidecarFolderIsLinkText : error.text));
  }
  return OwnedFd(*fd);
}

// Waits for every other process's update of this folder's sidecar. The lock belongs to the folder
// descriptor and goes with it; the sidecar itself is never locked, since it is replaced by rename.
Status<IoError> lock_folder(int folder_fd) {
  while (::flock(folder_fd, LOCK_EX) != 0) {
    if (errno != EINTR) return Err(IoError::from_errno(errno));
  }
  return {};
}

// Reads the sidecar inside the folder: none when there is none. The open never blocks (a FIFO under
// the sidecar's name is refused, not waited on) and never follows a link.
Result<std::optional<std::string>, IoError> read_sidecar_in(int folder_fd) {
  const int fd = ::openat(folder_fd, kSidecarFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Err(IoError::from_errno(errno));
  }
  const OwnedFd owned(fd);
  auto text = read_whole(fd);
  if (!text) return Err(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::optional<std::int64_t> sidecar_mtime_in(int folder_fd) {
  struct stat st {};
  if (::fstatat(folder_fd, kSidecarFileName, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return stat_mtime_ms(st);
}

// Writes `bytes` to a new temporary file in the folder, flushed to disk. A stale file of that name
// is removed first (safe: every writer holds the folder's lock); on failure the partial file is
// removed again.
Status<IoError> write_temp_file(int folder_fd, std::string_view bytes) {
  if (::unlinkat(folder_fd, kSidecarTempFileName, 0) != 0 && errno != ENOENT) {
    return Err(IoError::from_errno(errno));
  }
  const int fd =
      ::openat(folder_fd, kSidecarTempFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Err(IoError::from_errno(errno));
  auto fail = [&](int error) -> Status<IoError> {
    ::close(fd);
    ::unlinkat(folder_fd, kSidecarTempFileName, 0);
    return Err(IoError::from_errno(error));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlinkat(folder_fd, kSidecarTempFileName, 0);
    return Err(IoError::from_errno(error));
  }
  return {};
}

nlohmann::json new_document() {
  nlohmann::json doc = nlohmann::json::object();
  doc["files"] = nlohmann::json::object();
  doc["version"] = kSidecarVersion;
  return doc;
}

// True when the document says it was written by a newer program: a numeric version above ours.
bool is_newer_version(const nlohmann::json& doc) {
  const auto it = doc.find("version");
  if (it == doc.end() || !it->is_number()) return false;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() > static_cast<std::uint64_t>(kSidecarVersion);
  if (it->is_number_integer()) return it->get<std::int64_t>() > kSidecarVersion;
  return !(it->get<double>() <= kSidecarVersion);  // NaN cannot be parsed; anything else above 1
}

// Loads the document an update starts from: the file's document, or a new one when there is no
// file. Only a missing file starts afresh; every other failure leaves the file alone.
Result<nlohmann::json, SidecarError> load_for_update(int folder_fd) {
  auto bytes = read_sidecar_in(folder_fd);
  if (!bytes) return Err(sidecar_io_error(bytes.error()));
  if (!*bytes) return new_document();
  auto doc = parse_sidecar_text(**bytes);
  if (!doc) return Err(sidecar_message_error("sidecar.corrupt_json", doc.error()));
  if (!doc->is_object()) return Err(sidecar_message_error("sidecar.invalid_format"));
  if (is_newer_version(*doc)) {
    return Err(sidecar_message_error("sidecar.invalid_format", "the sidecar was written by a newer version (" +
                                                                   (*doc)["version"].dump() + ")"));
  }
  return std::move(*doc);
}

}  // namespace

SidecarError sidecar_message_error(std::string_view key, std::string cause) {
  return SidecarError{translate_message(current_locale(), key), std::move(cause)};
}

SidecarError sidecar_io_error(const IoError& error) { return SidecarError{error.text(), error.text()}; }

std::string sidecar_path(std::string_view folder) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(kSidecarFileName);
  return path;
}

Result<std::optional<std::string>, IoError> read_sidecar_bytes(const std::string& path) {
  auto fd = open_regular_file(path, O_NOFOLLOW);
  if (!fd) {
    const IoError& error = fd.error();
    if (error.kind == IoErrorKind::Os && (error.os_error == ENOENT || error.os_error == ENOTDIR)) {
      return std::optional<std::string>();
    }
    return Err(std::move(fd.error()));
  }
  const OwnedFd owned(*fd);
  auto text = read_whole(*fd);
  if (!text) return Err(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<std::int64_t>, SidecarError> update_sidecar(
    std::string_view folder, std::span<const std::string> names, SidecarUpdateMode mode,
    const SidecarEntryStep& step, std::optional<std::int64_t>* found_time, std::string_view root) {
  auto guard = sidecar_lock().lock();
  if (!guard) return Err(SidecarError{kSidecarLockPoisonedText, {}});

  auto opened = open_update_folder(root, folder);
  if (!opened) return Err(sidecar_io_error(opened.error()));
  const int dir = opened->fd;
  if (auto locked = lock_folder(dir); !locked) return Err(sidecar_io_error(locked.error()));
  if (found_time != nullptr) *found_time = sidecar_mtime_in(dir);

  auto loaded = load_for_update(dir);
  if (!loaded) return Err(std::move(loaded.error()));
  nlohmann::json& doc = *loaded;

  auto files_it = doc.find("files");
  if (files_it == doc.end()) {
    doc["files"] = nlohmann::json::object();
    files_it = doc.find("files");
  }
  if (!files_it->is_object()) return Err(sidecar_message_error("sidecar.invalid_files"));
  nlohmann::json& files = *files_it;

  for (const std::string& name : names) {
    auto entry = files.find(name);
    if (entry == files.end()) entry = files.emplace(name, nlohmann::json::object()).first;
    if (entry->is_object()) {
      step(name, *entry);
    } else if (mode == SidecarUpdateMode::Strict) {
      return Err(sidecar_message_error("sidecar.invalid_file_item"));
    }
  }

  if (mode == SidecarUpdateMode::Prune) {
    for (auto it = files.begin(); it != files.end();) {
      if (it->is_object() && it->empty()) {
        it = files.erase(it);
      } else {
        ++it;
      }
    }
    // Deleted only when nothing is left that anyone wrote: no entries, and no root member besides
    // `files` and `version` (a member another program added keeps the file).
    const bool only_known_members = doc.size() == (doc.contains("version") ? 2u : 1u);
    if (files.empty() && only_known_members) {
      if (::unlinkat(dir, kSidecarFileName, 0) != 0) {
        if (errno != ENOENT) return Err(sidecar_io_error(IoError::from_errno(errno)));
        return std::optional<std::int64_t>();  // nothing was there, so the watcher saw nothing
      }
      ::fsync(dir);
      // Like a write, the deletion is the program's own, which the folder watcher is not to take
      // for a change to rescan.
      register_sidecar_deletion(sidecar_path(folder));
      return std::optional<std::int64_t>();
    }
  }

  auto text = serialize_sidecar(doc);
  if (!text) return Err(sidecar_message_error("sidecar.invalid_format", text.error()));
  // What the readers would refuse is never written: the folder keeps its readable sidecar.
  if (text->size() > kMaxSidecarBytes) {
    return Err(sidecar_io_error(IoError::other("the sidecar would be " + too_large_text())));
  }
  if (auto written = write_temp_file(dir, *text); !written) {
    return Err(sidecar_io_error(written.error()));
  }
  if (::renameat(dir, kSidecarTempFileName, dir, kSidecarFileName) != 0) {
    return Err(sidecar_io_error(IoError::from_errno(errno)));
  }
  ::fsync(dir);  // the rename itself survives a crash; the data is on disk already
  if (const int fd = ::openat(dir, kSidecarFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
    make_owner_writable(fd);
    ::close(fd);
  }
  const std::string path = sidecar_path(folder);
  register_sidecar_write(path);
  return sidecar_mtime_in(dir);
}

std::optional<std::int64_t> sidecar_mtime_ms(std::string_view folder) {
  struct stat st {};
  if (::lstat(sidecar_path(folder).c_str(), &st) != 0) return std::nullopt;
  return stat_mtime_ms(st);
}

void set_file_attributes(const std::string& path, FileAttributes /*attributes*/) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  make_owner_writable(fd);
  ::close(fd);
}

Status<IoError> replace_sidecar_file(const std::string& temp_path, const std::string& sidecar) {
  if (::rename(temp_path.c_str(), sidecar.c_str()) != 0) return Err(IoError::from_errno(errno));
  return {};
}

void SidecarWriteRegistry::register_write(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  SidecarWriteStamp stamp{clock_.now(), stat_mtime_ns(st), static_cast<std::uint64_t>(st.st_size)};
  record(path, stamp);
}

void SidecarWriteRegistry::register_deletion(const std::string& path) {
  SidecarWriteStamp stamp;
  stamp.deleted = true;
  record(path, stamp);
}

void SidecarWriteRegistry::record(const std::string& path, SidecarWriteStamp stamp) {
  std::string key = path_key(path);
  std::lock_guard lock(mutex_);
  stamp.registered_at = clock_.now();
  stamps_[std::move(key)] = stamp;
}

bool SidecarWriteRegistry::is_own_write(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  if (name != kSidecarFileName) return false;
  const std::string key = path_key(path);
  SidecarWriteStamp stamp;
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_.now();
    for (auto it = stamps_.begin(); it != stamps_.end();) {
      // An age that cannot be computed (a clock reading before the registration) counts as zero.
      const auto age =
          now > it->second.registered_at ? now - it->second.registered_at : Clock::Instant::duration::zero();
      if (age > kOwnWriteWindow) {
        it = stamps_.erase(it);
      } else {
        ++it;
      }
    }
    const auto found = stamps_.find(key);
    if (found == stamps_.end()) return false;
    stamp = found->second;
  }
  struct stat st {};
  // A file where the program deleted one was put there by someone else since.
  if (stamp.deleted) return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
  if (::lstat(path.c_str(), &st) != 0) return false;
  return static_cast<std::uint64_t>(st.st_size) == stamp.size && stat_mtime_ns(st) == stamp.mtime_ns;
}

std::size_t SidecarWriteRegistry::size() const {
  std::lock_guard lock(mutex_);
  return stamps_.size();
}

SidecarWriteRegistry& sidecar_write_registry() {
  static SidecarWriteRegistry registry(system_clock());
  return registry;
}

void register_sidecar_write(const std::string& path) { sidecar_write_registry().register_write(path); }

void register_sidecar_deletion(const std::string& path) { sidecar_write_registry().register_deletion(path); }

}  // namespace torvel
