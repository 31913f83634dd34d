// Crafted NTFS images for the tests: an image made by mkntfs (see ntfs_images.h), edited in place
// record by record, and the folder loop built on such an image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ntfs/ntfs_volume.h"

namespace torvel::testing {

// The fixture's commands for a folder /b holding a.jpg and 999 hard links to it: a record of
// 1,000 names, which its attribute list finds in extension records.
std::string thousand_names_commands();
// Then, in the image, makes that record a folder and names it as /b's parent: two folders that
// name each other as parent, one of them through its attribute list.
void make_folder_loop(const std::filesystem::path& image);

// An image made by mkntfs, edited in place: its records read and written with their update
// sequence fixups, its $MFT in one run from the cluster its boot sector names.
class RawImage {
 public:
  explicit RawImage(std::filesystem::path path);
  std::uint64_t cluster() const { return cluster_; }
  std::vector<std::uint8_t> read(std::uint64_t at, std::size_t size) const;
  void write(std::uint64_t at, const std::vector<std::uint8_t>& b);
  // A record with its sector ends restored, and stored back with its fixups.
  std::vector<std::uint8_t> load(std::uint64_t number) const;
  void store(std::uint64_t number, std::vector<std::uint8_t> b);
  static std::uint64_t get(const std::vector<std::uint8_t>& b, std::size_t at, int size);
  static void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int size);
  // The offset of the record's first attribute of `type`, or of its end marker.
  static std::size_t find(const std::vector<std::uint8_t>& r, std::uint32_t type);
  // Appends a non-resident attribute of `type` named `name`, stating `size` bytes over `runs`.
  static void append(std::vector<std::uint8_t>& r, std::uint32_t type, const std::u16string& name,
                     const std::vector<std::uint8_t>& runs, std::uint64_t size);
  // The runs of the record's first (unnamed) non-resident attribute of `type`; and the same
  // attribute given `runs` and `size` (allocated, data and initialised), the attributes after it
  // moved.
  static std::vector<ntfs::DataRun> runs_of(const std::vector<std::uint8_t>& r, std::uint32_t type);
  static void set_runs(std::vector<std::uint8_t>& r, std::uint32_t type, const std::vector<ntfs::DataRun>& runs,
                       std::uint64_t size);
  // Mapping pairs of runs (a run without a cluster is sparse), with their terminator.
  static std::vector<std::uint8_t> encode_runs(const std::vector<ntfs::DataRun>& runs);

 private:
  static constexpr std::size_t kRecord = 1024;
  std::filesystem::path path_;
  std::uint64_t cluster_ = 0, mft_ = 0;
};

}  // namespace torvel::testing
