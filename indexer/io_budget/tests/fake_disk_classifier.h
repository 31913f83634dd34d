// A disk classifier for tests: paths are mapped to volumes by their leading folder, and volumes to
// limited disks by a table; it counts the volume look-ups and device queries it answers.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "indexer/io_budget/io_permit.h"

namespace torvel::testing {

class FakeDiskClassifier final : public DiskClassifier {
 public:
  // Paths that start with `prefix` lie on `volume`.
  void add_volume(std::string prefix, std::string volume, std::optional<std::uint32_t> disk) {
    std::lock_guard<std::mutex> lock(mutex_);
    prefixes_[std::move(prefix)] = volume;
    disks_[std::move(volume)] = disk;
  }

  std::optional<std::string> volume_key(const std::filesystem::path& path) override {
    ++lookups;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string& text = path.native();
    for (const auto& [prefix, volume] : prefixes_) {
      if (text.compare(0, prefix.size(), prefix) == 0) return volume;
    }
    return std::nullopt;
  }

  std::optional<std::uint32_t> limited_disk(const std::string& volume) override {
    ++queries;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = disks_.find(volume);
    return it == disks_.end() ? std::nullopt : it->second;
  }

  std::atomic<int> queries{0};
  std::atomic<int> lookups{0};  // volume_key calls

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> prefixes_;
  std::map<std::string, std::optional<std::uint32_t>> disks_;
};

}  // namespace torvel::testing
