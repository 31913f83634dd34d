// The enumeration from the master file table.
#include "indexer/fast_index/mft_catalog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "indexer/files/media_kind.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

constexpr std::uint64_t kFirstUserRecord = 24;
constexpr std::uint64_t kChunkRecords = 4096;
constexpr std::size_t kPathUnitLimit = 32767;

std::string text(const char* key) { return translate_message(current_locale(), key); }
std::string text(const char* key, const std::string& error) {
  return translate_message(current_locale(), key, {{"error", error}});
}

std::string join(const std::string& folder, const std::string& name) {
  return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
}

// A name that could not be a single path component here (a crafted volume) is never joined into a
// path: it would name another file than the one the record describes.
bool usable_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool starts_ntfs(const std::string& source) {
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES || errno == EPERM;  // a device only the helper may read
  char boot[11] = {};
  const bool ok = ::pread(fd, boot, sizeof boot, 0) == static_cast<ssize_t>(sizeof boot) &&
                  std::memcmp(boot + 3, "NTFS    ", 8) == 0;
  ::close(fd);
  return ok;
}

// The MFT pass: catalogues every media file and folder of the volume.
class MftPass {
 public:
  MftPass(MftHandle& mft, std::string volume, const PassAbandoned& abandoned)
      : mft_(mft), volume_(std::move(volume)), abandoned_(abandoned) {}

  // Fails with the texts of "fastIndex.mftReadFailed" or "fastIndex.mftPathResolveFailed".
  Result<VolumePass> run(const std::string& root_key) {
    VolumePass out;
    out.directories[ntfs::kRootFolderRecord] = {volume_};
    out.directory_keys.insert(catalog_key(volume_));
    out.root_seen = root_key == catalog_key(volume_);
    auto root_record = mft_.read_record(ntfs::kRootFolderRecord);
    if (!root_record) return Err(text("fastIndex.mftReadFailed", root_record.error()));
    if (!*root_record) return Err(text("fastIndex.mftPathResolveFailed"));
    root_sequence_ = (*root_record)->sequence;
    for (std::uint64_t first = 0; first < mft_.record_count(); first += kChunkRecords) {
      if (abandoned_ && abandoned_()) return Err(text("fastIndex.sessionFinished"));
      auto chunk = mft_.read_records(first, kChunkRecords);
      if (!chunk) return Err(text("fastIndex.mftReadFailed", chunk.error()));
      for (std::size_t i = 0; i < chunk->size(); ++i) {
        const std::uint64_t number = first + i;
        if (!mft_.bitmap_in_use(number)) continue;
        const auto& record = (*chunk)[i];
        if (!record) {
          ++out.invalid_in_use;
          continue;
        }
        if (number < kFirstUserRecord) continue;
        if (!(record->flags & ntfs::kRecordInUse) || record->base_reference != 0) continue;
        if (auto s = visit(*record, root_key, out); !s) return Err(s.error());
      }
    }
    // A file with two names in one folder (a POSIX and a Win32 name alike) is listed once.
    std::sort(out.media.begin(), out.media.end());
    out.media.erase(std::unique(out.media.begin(), out.media.end()), out.media.end());
    return out;
  }

 private:
  Status<> visit(const ntfs::FileRecord& record, const std::string& root_key, VolumePass& out) {
    auto names = mft_.file_names(record);
    if (!names) return Err(text("fastIndex.mftReadFailed", names.error()));
    const bool folder = record.flags & ntfs::kRecordIsDirectory;
    std::vector<std::string> paths;
    std::size_t folder_units = 0;
    for (const ntfs::FileName& n : *names) {
      if (n.name_space == ntfs::NameSpace::Dos) continue;
      const std::string name = ntfs::utf16_to_utf8(n.name);
      if (!folder && media_kind_for_path(std::filesystem::path(name)) == MediaKind::Other) continue;
      std::size_t units = 0;
      auto path = resolve(name, n.parent, units);
      if (!path) return Err(text("fastIndex.mftPathResolveFailed"));
      if (folder) {
        if (paths.empty()) folder_units = units + 1 + n.name.size();
        paths.push_back(*path);
      } else {
        out.media.push_back(std::move(*path));
      }
    }
    if (folder && !paths.empty()) {
      for (const std::string& p : paths) {
        const std::string key = catalog_key(p);
        if (key == root_key) out.root_seen = true;
        out.directory_keys.insert(key);
      }
      // A folder too deep to hold anything is not remembered: a name inside it resolves afresh and fails.
      if (folder_units <= kPathUnitLimit && !folders_.count(record.number)) {
        folders_[record.number] = {record.sequence, paths.front(), folder_units};
      }
      out.directories[record.number] = std::move(paths);
    }
    return Ok();
  }

  // The path of `name` in the folder `parent`, with `units` set to the folder's length in UTF-16
  // units below the volume (each name with its separator); nullopt when a folder on the way is
  // missing, reused (its sequence number differs), loops, or its path grows past the length limit.
  std::optional<std::string> resolve(const std::string& name, std::uint64_t parent, std::size_t& units) {
    if (!usable_name(name)) return std::nullopt;
    auto folder = folder_path(parent);
    if (!folder) return std::nullopt;
    units = folder->units;
    return join(folder->path, name);
  }

  struct Folder {
    std::uint16_t sequence = 0;
    std::string path;
    std::size_t units = 0;
  };

  // The path of the folder `reference` names. Every folder on the way up is read once a pass: a
  // resolved one is remembered, a failed one too, so that neither is read again, and a folder met
  // a second time on its own way up is a loop, which fails there.
  std::optional<Folder> folder_path(std::uint64_t reference) {
    const std::uint64_t number = reference & ntfs::kRecordNumberMask;
    const auto sequence = static_cast<std::uint16_t>(reference >> 48);
    if (number == ntfs::kRootFolderRecord) {
      if (sequence != root_sequence_) return std::nullopt;
      return Folder{sequence, volume_, 0};
    }
    if (auto it = folders_.find(number); it != folders_.end()) {
      if (it->second.sequence != sequence) return std::nullopt;
      return it->second;
    }
    if (failed_.count(reference) != 0) return std::nullopt;
    // Every step up adds at least one name and its separator: a longer chain cannot fit the limit.
    if (walking_.size() > kPathUnitLimit / 2 || !walking_.insert(number).second) {
      failed_.insert(reference);
      return std::nullopt;
    }
    auto here = walk_up(number, sequence);
    walking_.erase(number);
    if (!here) {
      failed_.insert(reference);
      return std::nullopt;
    }
    folders_[number] = *here;
    return here;
  }

  // One step of folder_path: the folder's record, its name, and the path of its own folder.
  std::optional<Folder> walk_up(std::uint64_t number, std::uint16_t sequence) {
    auto record = mft_.read_record(number);
    if (!record || !*record) return std::nullopt;
    const ntfs::FileRecord& r = **record;
    if (r.sequence != sequence || !(r.flags & ntfs::kRecordInUse) || !(r.flags & ntfs::kRecordIsDirectory) ||
        r.base_reference != 0 || !mft_.bitmap_in_use(number)) {
      return std::nullopt;
    }
    auto names = mft_.file_names(r);
    if (!names) return std::nullopt;
    const ntfs::FileName* chosen = nullptr;
    for (const ntfs::FileName& n : *names) {
      if (n.name_space != ntfs::NameSpace::Dos) {
        chosen = &n;
        break;
      }
    }
    if (chosen == nullptr) return std::nullopt;
    const std::string name = ntfs::utf16_to_utf8(chosen->name);
    if (!usable_name(name)) return std::nullopt;
    auto above = folder_path(chosen->parent);
    if (!above) return std::nullopt;
    Folder here{r.sequence, join(above->path, name), above->units + 1 + chosen->name.size()};
    if (here.units > kPathUnitLimit) return std::nullopt;
    return here;
  }

  MftHandle& mft_;
  std::string volume_;
  const PassAbandoned& abandoned_;
  std::uint16_t root_sequence_ = 0;
  std::unordered_map<std::uint64_t, Folder> folders_;
  std::unordered_set<std::uint64_t> walking_;  // the folders whose way up is being walked
  std::unordered_set<std::uint64_t> failed_;   // references whose path failed in this pass
};

}  // namespace

Result<VolumePass> read_volume_pass(MftHandle& mft, const std::string& volume, const std::string& root_key,
                                    const PassAbandoned& abandoned) {
  return MftPass(mft, volume, abandoned).run(root_key);
}

Result<FastIndexRoot> check_fast_index_root(const std::string& root, const MountTableSource& mounts) {
  char resolved[PATH_MAX];
  if (::realpath(root.c_str(), resolved) == nullptr) {
    return Err(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
  }
  const std::string canonical = resolved;
  if (canonical.empty() || canonical[0] != '/') return Err(text("fastIndex.localRootOnly"));
  auto table = mounts();
  if (!table) return Err(text("fastIndex.mountPathCheckFailed", table.error()));
  auto mount = ntfs::mount_holding(*table, canonical);
  if (!mount) return Err(text("fastIndex.mountPathCheckFailed", "no mount holds " + canonical));
  // A network share or a pseudo file system has no device or image to read.
  if (mount->source.empty() || mount->source[0] != '/' || mount->source.rfind("//", 0) == 0) {
    return Err(text("fastIndex.localRootOnly"));
  }
  if (mount->root != "/") return Err(text("fastIndex.mountRootUnsupported"));
  return FastIndexRoot{mount->mount_point, mount->source, canonical};
}

bool fast_index_supported_for_root(const std::string& root, const MountTableSource& mounts) {
  auto checked = check_fast_index_root(root, mounts);
  if (!checked) return false;
  auto table = mounts();
  if (!table) return false;
  auto mount = ntfs::mount_holding(*table, checked->device_root);
  if (!mount) return false;
  if (mount->fs_type == "fuse") return starts_ntfs(mount->source);  // ntfs-3g on an image file
  return ntfs::is_ntfs_type(mount->fs_type) && starts_ntfs(mount->source);
}

std::vector<std::pair<std::string, std::string>> build_catalog_entries(std::vector<std::string> paths) {
  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(paths.size());
  for (std::string& p : paths) {
    std::string key = catalog_key(p);
    entries.emplace_back(std::move(key), std::move(p));
  }
  // The pass hands its paths over sorted, and a media path is its own key: sorting is then no work.
  const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(entries.begin(), entries.end(), by_key))
    std::stable_sort(entries.begin(), entries.end(), by_key);
  return entries;
}

bool catalog_has_directory(const VolumeCatalog& catalog, const std::string& path) {
  return catalog.directory_keys.count(catalog_key(path)) > 0;
}

std::vector<std::string> catalog_paths_under_root(const std::vector<std::pair<std::string, std::string>>& entries,
                                                  const std::string& root) {
  const std::string key = catalog_key(root);
  const std::string lower = key + "/";
  const std::string upper = key + "0";  // the character after "/"
  const auto by_key = [](const auto& e, const std::string& k) { return e.first < k; };
  auto begin = std::lower_bound(entries.begin(), entries.end(), lower, by_key);
  auto end = std::lower_bound(entries.begin(), entries.end(), upper, by_key);
  std::vector<std::string> out;
  for (auto it = begin; it != end; ++it) out.push_back(it->second);
  return out;
}

Result<std::vector<std::string>> enumerate_root_from_mft(const std::string& root, CatalogCache& cache,
                                                         VolumeAccess& access, const MountTableSource& mounts,
                                                         const PassAbandoned& abandoned) {
  auto checked = check_fast_index_root(root, mounts);
  if (!checked) return Err(checked.error());
  const FastIndexRoot& r = *checked;
  if (auto cached = cache.find(r.volume); cached != cache.end()) {
    VolumeCatalog& catalog = cached->second;
    if (!catalog_has_directory(catalog, r.device_root)) {
      cache.erase(cached);
      return Err(text("fastIndex.rootNotInCatalog"));
    }
    if (auto covered = access.journal_covers_changes(r.source, catalog.mount_signature); !covered) {
      cache.erase(cached);
      return Err(text("fastIndex.usnUnavailable", covered.error()));
    }
    if (auto s = check_usn_consistency(access, r.source, catalog.journal, catalog.directory_paths, r.device_root);
        !s) {
      cache.erase(cached);
      return Err(s.error());
    }
    return catalog_paths_under_root(catalog.entries, r.device_root);
  }

  auto covered = access.journal_covers_changes(r.source, std::nullopt);
  if (!covered) return Err(text("fastIndex.usnUnavailable", covered.error()));
  auto volume = access.open_volume(r.source);
  if (!volume) return Err(text("fastIndex.ntfsVolumeOpenFailed", volume.error()));
  auto journal = access.open_journal(std::move(*volume));
  if (!journal) return Err(text("fastIndex.usnUnavailable", journal.error()));
  const ntfs::UsnJournalState noted = (*journal)->state();
  journal->reset();
  auto mft_volume = access.open_volume(r.source);
  if (!mft_volume) return Err(text("fastIndex.mftVolumeOpenFailed", mft_volume.error()));
  auto mft = access.open_mft(std::move(*mft_volume));
  if (!mft) return Err(text("fastIndex.mftStartFailed", mft.error()));

  auto outcome = read_volume_pass(**mft, r.volume, catalog_key(r.device_root), abandoned);
  if (!outcome) return Err(outcome.error());
  if (!outcome->root_seen || outcome->directory_keys.count(catalog_key(r.device_root)) == 0) {
    return Err(text("fastIndex.rootNotInCatalog"));
  }
  if (outcome->invalid_in_use > 0) return Err(text("fastIndex.mftCorrupt"));

  VolumeCatalog catalog;
  catalog.entries = build_catalog_entries(std::move(outcome->media));
  catalog.directory_paths = std::move(outcome->directories);
  catalog.directory_keys = std::move(outcome->directory_keys);
  catalog.journal = JournalMark{noted.journal_id, noted.next_usn, noted.first_usn};
  catalog.mount_signature = *covered;
  if (auto again = access.journal_covers_changes(r.source, catalog.mount_signature); !again) {
    return Err(text("fastIndex.usnUnavailable", again.error()));
  }
  if (auto s = check_usn_consistency(access, r.source, catalog.journal, catalog.directory_paths, r.device_root);
      !s) {
    return Err(s.error());
  }
  auto paths = catalog_paths_under_root(catalog.entries, r.device_root);
  cache[r.volume] = std::move(catalog);
  return paths;
}

}  // namespace torvel
