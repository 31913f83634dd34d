// The directory walk of a scan. The walk keeps one open descriptor per level of the folder it is
// in and opens every subfolder relative to its parent with O_NOFOLLOW, so a folder swapped for a
// link while the walk runs is never entered. A folder's entries are listed and their metadata read
// before any of them is handed on: a folder whose entries cannot be examined is then left out
// whole, instead of being reported with some of its files missing, which the reconciliation would
// take for deletions. A folder or media file whose name is not valid UTF-8 is left out and named:
// stored names are text, and converting such a name would merge it with others ("a\xff.jpg" and
// "a\xfe.jpg" both read "a\uFFFD.jpg"), so it could neither be told apart nor found again.
#include "indexer/scan_pipeline/directory_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "indexer/scan_pipeline/stage_clock.h"
#include "indexer/files/file_time.h"
#include "indexer/files/media_kind.h"
#include "indexer/scan_store/folder_rows.h"
#include "library/catalog/path_key.h"
#include "library/core/utf8.h"

namespace torvel {

namespace {


ScanError walk_io_error(const std::filesystem::path& path, int err) {
  return ScanError::failed("IO error for operation on " + path.string() + ": " + IoError::from_errno(err).message);
}

bool permission_refused(int err) { return err == EACCES || err == EPERM; }

// One listed entry of a folder that the walk goes on with: of a file, only what its FileEntry
// is made of, so that a folder's listing stays small while it waits to be handed on.
struct ListedEntry {
  std::string name;
  bool is_dir = false;
  MediaKind kind = MediaKind::Other;  // files only, like the two below
  std::uint64_t size = 0;
  struct timespec mtim {};
};

// A folder being walked: its open descriptor, its entries and where the walk is among them.
struct Frame {
  int fd = -1;
  std::filesystem::path path;
  std::vector<ListedEntry> entries;
  std::size_t next = 0;
  std::size_t group = 0;
};

class Walker {
 public:
  Walker(const std::filesystem::path& root, const std::vector<RootSetting>& roots,
         const AcceptedExtensions& accepted, bool timing, const ScanControl& control, ScanSender& sender)
      : root_(root), accepted_(accepted), timing_(timing), control_(control), sender_(sender) {
    const std::string root_text = path_text(root);
    for (const RootSetting& r : roots) {
      if (path_is_within(r.path, root_text) && !same_path(r.path, root_text)) {
        nested_roots_.push_back(r.path);
      }
    }
  }

  ~Walker() {
    for (Frame& f : stack_) close(f.fd);
  }

  Result<EnumerationResult, ScanError> run() {
    const auto start = SteadyClock::now();
    // The root itself may be a link to a folder: the scan checked that it leads to one.
    if (!folder_has_room_for_names(root_)) return Err(walk_io_error(root_, ENAMETOOLONG));
    const int root_fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return Err(walk_io_error(root_, errno));
    if (auto entered = enter(root_fd, root_, true); !entered) return Err(std::move(entered.error()));

    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.entries.size()) {
        close(top.fd);
        stack_.pop_back();
        continue;
      }
      ListedEntry entry = std::move(top.entries[top.next++]);
      if (auto passed = wait_scan_gate(control_); !passed) return Err(std::move(passed.error()));
      if (entry.is_dir) {
        if (auto descended = descend(top, entry.name); !descended) {
          return Err(std::move(descended.error()));
        }
      } else {
        if (auto kept = keep_file(top, std::move(entry)); !kept) return Err(std::move(kept.error()));
      }
    }
    if (!batch_.empty()) {
      if (auto sent = send_scan_candidate_batch(control_, sender_, std::move(batch_)); !sent) {
        return Err(std::move(sent.error()));
      }
    }

    const auto sort_start = SteadyClock::now();
    std::vector<EnumeratedFolder> folders;
    folders.reserve(groups_.size());
    for (EnumeratedFolder& g : groups_) folders.push_back(std::move(g));
    std::stable_sort(folders.begin(), folders.end(), [](const EnumeratedFolder& a, const EnumeratedFolder& b) {
      return PathComponentLess{}(a.path.native(), b.path.native());
    });
    return close_enumeration(std::move(folders), std::move(left_out_), timing_, start, sort_start);
  }

 private:
  // Lists the folder open at `fd` (taking the descriptor) and pushes it. A folder below the root
  // whose entries cannot be examined is recorded as unlisted; for the root that is an error, since
  // nothing of the root could be told.
  Status<ScanError> enter(int fd, const std::filesystem::path& path, bool is_root) {
    std::vector<ListedEntry> entries;
    std::vector<std::string> ill_named;  // media files whose names are not UTF-8
    // The descriptor is read straight into the walk's one listing buffer: a directory stream per
    // folder would allocate a buffer of its own for every folder of the root.
    bool refused = false;
    int failure = 0;
    while (!refused) {
      const ssize_t got = getdents64(fd, listing_.data(), listing_.size());
      if (got <= 0) {
        failure = got < 0 ? errno : 0;
        break;
      }
      for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        const auto* d = reinterpret_cast<const struct dirent64*>(listing_.data() + at);
        at += d->d_reclen;
        auto listed_entry = list_entry(fd, *d, path, entries, ill_named);
        if (!listed_entry) {
          close(fd);
          return Err(std::move(listed_entry.error()));
        }
        if (*listed_entry == EntryOutcome::Refused) {
          refused = true;
          break;
        }
      }
    }
    if (refused || permission_refused(failure)) {
      close(fd);
      if (is_root) return Err(walk_io_error(path, refused ? EACCES : failure));
      note_unlisted(path, LeftOutFolder::Unreadable);
      return {};
    }
    if (failure != 0) {
      close(fd);
      return Err(walk_io_error(path, failure));
    }
    for (const std::string& name : ill_named) {
      report_left_out_file(path / name);
      left_out_.files.push_back(path / name);
    }
    const std::size_t group = groups_.size();
    groups_.push_back(EnumeratedFolder{path, {}});
    groups_.back().files.reserve(entries.size());
    stack_.push_back(Frame{fd, path, std::move(entries), 0, group});
    return {};
  }

  enum class EntryOutcome { Kept, Refused };

  // One entry of the folder open at `fd`: appended to `entries` when the walk goes on with it, to
  // `ill_named` when it is a media file whose name is not UTF-8, else passed over. Refused: its
  // metadata may not be read, so the folder cannot be examined whole.
  Result<EntryOutcome, ScanError> list_entry(int fd, const struct dirent64& d, const std::filesystem::path& path,
                                             std::vector<ListedEntry>& entries,
                                             std::vector<std::string>& ill_named) {
    const std::string_view name = d.d_name;
    if (name == "." || name == "..") return EntryOutcome::Kept;
    const unsigned char type = d.d_type;
    if (type == DT_LNK || type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK) {
      return EntryOutcome::Kept;  // links are never followed; only regular files are media
    }
    ListedEntry e;
    e.kind = type == DT_DIR ? MediaKind::Other : accepted_media_kind(name);
    const bool maybe_media = e.kind != MediaKind::Other;
    if (type == DT_UNKNOWN || (type == DT_REG && maybe_media)) {
      struct stat st {};
      const auto t0 = timing_ ? SteadyClock::now() : SteadyClock::time_point{};
      const int rc = fstatat(fd, d.d_name, &st, AT_SYMLINK_NOFOLLOW);
      if (timing_) left_out_.file_metadata_task_ns += elapsed_ns(t0);
      if (rc != 0) {
        const int err = errno;
        if (err == ENOENT) return EntryOutcome::Kept;  // vanished meanwhile
        if (permission_refused(err)) return EntryOutcome::Refused;
        return Err(walk_io_error(path / std::string(name), err));
      }
      if (S_ISDIR(st.st_mode)) {
        e.is_dir = true;
      } else if (!S_ISREG(st.st_mode) || !maybe_media) {
        return EntryOutcome::Kept;
      } else {
        e.size = static_cast<std::uint64_t>(st.st_size);
        e.mtim = st.st_mtim;
      }
    } else if (type == DT_DIR) {
      e.is_dir = true;
    } else {
      return EntryOutcome::Kept;  // a regular file that is not an accepted media file
    }
    if (!e.is_dir && !is_valid_utf8(name)) {
      ill_named.emplace_back(name);
      return EntryOutcome::Kept;
    }
    e.name = std::string(name);
    entries.push_back(std::move(e));
    return EntryOutcome::Kept;
  }

  // The kind of a file the scan keeps by its name; Other for every other name.
  MediaKind accepted_media_kind(std::string_view name) const {
    if (!extension_accepted_name(name, accepted_)) return MediaKind::Other;
    return media_kind_for_name(name);
  }

  Status<ScanError> descend(Frame& parent, const std::string& name) {
    if (is_skipped_folder_name(path_text(std::filesystem::path(name)))) return {};
    std::filesystem::path child = parent.path / name;
    if (!nested_roots_.empty()) {
      const std::string child_text = path_text(child);
      for (const std::string& nested : nested_roots_) {
        if (same_path(child_text, nested)) return {};
      }
    }
    if (!is_valid_utf8(name)) {
      note_unlisted(child, LeftOutFolder::NameNotUtf8);
      return {};
    }
    if (!folder_has_room_for_names(child)) {
      note_unlisted(child, LeftOutFolder::NoRoomForNames);
      return {};
    }
    const int fd = openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      // Gone, or replaced by a link or a file since it was listed: nothing to walk.
      if (err == ENOENT || err == ELOOP || err == ENOTDIR) return {};
      if (permission_refused(err)) {
        note_unlisted(child, LeftOutFolder::Unreadable);
        return {};
      }
      return Err(walk_io_error(child, err));
    }
    // `parent` may move when the stack grows; nothing of it is used after this point.
    return enter(fd, child, false);
  }

  // The listing keeps the entry and the batch a copy of it.
  Status<ScanError> keep_file(Frame& folder, ListedEntry entry) {
    EnumeratedFolder& group = groups_[folder.group];
    FileEntry& file = group.files.emplace_back();
    file.name = std::move(entry.name);  // well-formed UTF-8: its own text
    file.size = entry.size;
    set_entry_times(file, ticks_from_timespec(entry.mtim));
    file.kind = entry.kind;
    file.folder_ordinal = group.files.size() - 1;
    batch_.push_back(EnumeratedEntry{folder.path, file});
    return send_scan_batch_when_full(control_, sender_, batch_, threshold_);
  }

  void note_unlisted(const std::filesystem::path& path, LeftOutFolder why) {
    report_left_out_folder(path, why);
    left_out_.unlisted_folders.push_back(path);
  }

  const std::filesystem::path& root_;
  const AcceptedExtensions& accepted_;
  const bool timing_;
  const ScanControl& control_;
  ScanSender& sender_;
  std::vector<std::string> nested_roots_;
  std::vector<Frame> stack_;
  std::vector<EnumeratedFolder> groups_;
  EnumerationLeftOut left_out_;
  // Filled by getdents64 for one folder after the other.
  std::vector<char> listing_ = std::vector<char>(32 * 1024);
  EnumerationBatch batch_ = [] {
    EnumerationBatch b;
    b.reserve(kFirstBatchEntries);
    return b;
  }();
  std::size_t threshold_ = kFirstBatchEntries;
};

}  // namespace

Result<EnumerationResult, ScanError> walk_root(const std::filesystem::path& root,
                                               const std::vector<RootSetting>& roots,
                                               const AcceptedExtensions& accepted_extensions, bool stage_timing,
                                               const ScanControl& control, ScanSender& sender) {
  Walker walker(root, roots, accepted_extensions, stage_timing, control, sender);
  return walker.run();
}

}  // namespace torvel
