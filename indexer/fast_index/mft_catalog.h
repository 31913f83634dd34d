// Root eligibility and the enumeration from the master file table. A root may use the fast index
// when it is a folder on a mounted NTFS volume whose mount shows the whole volume. The helper
// builds, in one pass over the volume's MFT, a catalogue of every media file and folder, checks
// through the change journal that nothing touching the root changed, keeps the catalogue for later
// requests on the same volume and answers the media files below the root.
//
// Paths are POSIX paths: the volume's root folder is its mount point, a file's path is the mount
// point joined with the names of its folders and its own name, as a walk of the mount sees it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "indexer/fast_index/usn_check.h"
#include "indexer/fast_index/volume_access.h"
#include "library/core/result.h"
#include "platform/ntfs/mount_table.h"

namespace torvel {

struct FastIndexRoot {
  std::string volume;       // the mount point of the root's volume
  std::string source;       // the device or image mounted there
  std::string device_root;  // the root's canonical path
};

struct VolumeCatalog {
  std::vector<std::pair<std::string, std::string>> entries;  // (catalog_key, path), sorted by key
  DirectoryPaths directory_paths;
  std::set<std::string> directory_keys;
  JournalMark journal;
  std::string mount_signature;  // the read-only mounts of the source when the pass began
};

// What one pass over a volume's master file table found.
struct VolumePass {
  std::vector<std::string> media;  // every media file path (each hard link's own), sorted, each once
  DirectoryPaths directories;
  std::set<std::string> directory_keys;
  bool root_seen = false;
  std::uint64_t invalid_in_use = 0;  // records the bitmap marks in use that fail validation
};
// Asked before each chunk of a pass: true once nobody waits for its answer any more.
using PassAbandoned = std::function<bool()>;
// The pass itself, the volume's root folder at `volume`. Errors: the texts of
// "fastIndex.mftReadFailed" and "fastIndex.mftPathResolveFailed", and "fastIndex.sessionFinished"
// once `abandoned` says so.
Result<VolumePass> read_volume_pass(MftHandle& mft, const std::string& volume, const std::string& root_key,
                                    const PassAbandoned& abandoned = {});

// Keyed by the volume's mount point.
using CatalogCache = std::map<std::string, VolumeCatalog>;

using MountTableSource = std::function<Result<std::vector<ntfs::MountEntry>>()>;

// Errors: the system's text when the root cannot be resolved; "fastIndex.localRootOnly" (a root
// that is not on a local device or image), "fastIndex.mountPathCheckFailed",
// "fastIndex.mountRootUnsupported" (a mount showing only a folder of its volume).
Result<FastIndexRoot> check_fast_index_root(const std::string& root, const MountTableSource& mounts);
// check_fast_index_root and an NTFS file system; every failure is false.
bool fast_index_supported_for_root(const std::string& root, const MountTableSource& mounts);

std::vector<std::pair<std::string, std::string>> build_catalog_entries(std::vector<std::string> paths);
bool catalog_has_directory(const VolumeCatalog& catalog, const std::string& path);
std::vector<std::string> catalog_paths_under_root(const std::vector<std::pair<std::string, std::string>>& entries,
                                                  const std::string& root);

// The media files below `root`, sorted by key, from the cached catalogue of its volume after a
// journal check, or from a new pass. Runs on the helper's thread. Texts in the process locale.
Result<std::vector<std::string>> enumerate_root_from_mft(const std::string& root, CatalogCache& cache,
                                                         VolumeAccess& access, const MountTableSource& mounts,
                                                         const PassAbandoned& abandoned = {});

}  // namespace torvel
