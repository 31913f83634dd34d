// Disk-aware read permits. Every fixed, locally attached rotating disk has one permit: whoever reads
// file contents from it holds the permit for the duration of the read, and every other reader of that
// disk waits, so that parallel scan workers do not make the heads seek between files. Solid-state,
// removable, USB, virtual and unknown disks (tmpfs, FUSE, network) are not limited: asking returns at
// once with an empty permit.
//
// Readers come in two classes. Interactive readers serve what the user is looking at (media delivery,
// display decodes, the shooting information); background readers serve the scan and the duplicate
// checks. Interactive readers go first, but after four interactive grants in a row a waiting
// background reader gets the next turn.
//
// Lock order: the registry lock is never held while a limiter's lock is held, while a device is
// queried, or while a request waits. A request that needs several disks takes them in ascending disk
// number, so two requests for the same disks cannot block each other. The locks ignore failures of
// their holders: the permits keep working whatever happened to an earlier holder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace torvel {

// Passed as a bool by the callers' contract: false = interactive, true = background.
enum class IoClass : bool {
  Interactive = false,
  Background = true,
};

// Tells which disk a path lies on. The registry asks volume_key() for every request, and
// limited_disk() at most once per volume for its whole life, outside every lock.
class DiskClassifier {
 public:
  virtual ~DiskClassifier() = default;
  // The key of the volume that holds `path` (on Linux "MAJ:MIN" of the file system's device), or
  // nullopt when the path can never be limited (it cannot be looked at, or no block device backs it).
  virtual std::optional<std::string> volume_key(const std::filesystem::path& path) = 0;
  // The physical disk number of the volume when it lies on one fixed, rotating, locally attached
  // disk; nullopt for every other disk and for any failure of the query.
  virtual std::optional<std::uint32_t> limited_disk(const std::string& volume_key) = 0;
};

// The classifier of this machine: stat() of the path, then the block device's sysfs entry.
std::shared_ptr<DiskClassifier> system_disk_classifier();

// The permit state of one limited disk.
struct DiskLimiter;

// A snapshot of a limiter's counters, for diagnostics and tests.
struct DiskLimiterState {
  std::uint64_t interactive_waiting = 0;
  std::uint64_t background_waiting = 0;
  std::uint8_t interactive_streak = 0;  // interactive grants since the last background grant
  bool held = false;
};

// One held permit, or an empty one when the path's disk is not limited. Destroying it (also during
// unwinding) releases the permit and wakes every waiter of that disk. Movable, not copyable.
class IoPermit {
 public:
  IoPermit() = default;
  IoPermit(IoPermit&& other) noexcept;
  IoPermit& operator=(IoPermit&& other) noexcept;
  IoPermit(const IoPermit&) = delete;
  IoPermit& operator=(const IoPermit&) = delete;
  ~IoPermit();

  // True when this guard holds a disk's permit.
  bool limited() const { return limiter_ != nullptr; }
  std::optional<std::uint32_t> disk() const;
  // Releases now; an empty permit does nothing.
  void release();

 private:
  friend class DiskRegistry;
  friend class IoRoute;
  explicit IoPermit(std::shared_ptr<DiskLimiter> limiter) : limiter_(std::move(limiter)) {}
  std::shared_ptr<DiskLimiter> limiter_;
};

// The permits of a list of paths: each limited disk once, held in ascending disk number. Destroying
// it releases them in that order.
class IoPermitSet {
 public:
  IoPermitSet() = default;
  IoPermitSet(IoPermitSet&&) noexcept = default;
  IoPermitSet& operator=(IoPermitSet&& other) noexcept;
  IoPermitSet(const IoPermitSet&) = delete;
  IoPermitSet& operator=(const IoPermitSet&) = delete;
  ~IoPermitSet();

  // The disk numbers held, in the order they were taken.
  std::vector<std::uint32_t> disks() const;
  bool empty() const { return permits_.empty(); }
  void release();

 private:
  friend class DiskRegistry;
  friend class IoRoute;
  std::vector<IoPermit> permits_;
};

// The limiters of a list of paths, looked up once (each limited disk once, ascending disk number),
// for a caller that takes the same disks' permits many times: a byte comparison chunk by chunk, the
// files of one folder. Taking its permits waits exactly as acquire_all does; only the look-up of
// the paths' volumes is not repeated. Copyable; it may outlive its registry.
class IoRoute {
 public:
  IoRoute() = default;

  // Blocks until it holds the permit of every disk of the route. Any thread.
  IoPermitSet acquire(IoClass io_class) const;
  // The same for a route of at most one disk, as a single permit.
  IoPermit acquire_one(IoClass io_class) const;
  // True when the route has a limited disk.
  bool limited() const { return !limiters_.empty(); }

 private:
  friend class DiskRegistry;
  std::vector<std::shared_ptr<DiskLimiter>> limiters_;
};

// The map from volumes to disk limiters. The process has one (process_disk_registry()); tests make
// their own with a fake classifier. Entries are never removed: a volume is classified at most once,
// including volumes whose query failed. Safe from any thread.
class DiskRegistry {
 public:
  // At most this many volumes and this many disks are entered; once either map would need one more,
  // the registry is full for good and every volume it does not know yet is not limited.
  static constexpr std::size_t kMaxEntries = 32;

  explicit DiskRegistry(std::shared_ptr<DiskClassifier> classifier);
  DiskRegistry(const DiskRegistry&) = delete;
  DiskRegistry& operator=(const DiskRegistry&) = delete;

  // The route of `paths`: asks the classifier for each path's volume now. Never fails: a path whose
  // disk cannot be identified is not limited.
  IoRoute route(const std::vector<std::filesystem::path>& paths);
  // route(paths).acquire(io_class): blocks until it holds the permit of every limited disk among
  // `paths`.
  IoPermitSet acquire_all(const std::vector<std::filesystem::path>& paths, IoClass io_class);
  // acquire_all on one path, as a single permit.
  IoPermit acquire(const std::filesystem::path& path, IoClass io_class);

  // The state of the limiter of `disk`, or nullopt when the disk has none.
  std::optional<DiskLimiterState> limiter_state(std::uint32_t disk) const;
  bool full() const;

 private:
  struct VolumeEntry {
    std::shared_ptr<DiskLimiter> limiter;  // null: the volume is not limited
    std::uint32_t disk = 0;
  };
  struct Found {
    std::shared_ptr<DiskLimiter> limiter;
    std::uint32_t disk = 0;
  };
  std::optional<Found> limiter_for(const std::filesystem::path& path);

  std::shared_ptr<DiskClassifier> classifier_;
  mutable std::mutex mutex_;
  std::map<std::string, VolumeEntry> volumes_;
  std::map<std::uint32_t, std::shared_ptr<DiskLimiter>> disks_;
  bool full_ = false;
};

// The process-wide registry over system_disk_classifier(), created on first use.
DiskRegistry& process_disk_registry();

// The routes and permits of the process-wide registry.
IoRoute io_route(const std::vector<std::filesystem::path>& paths);
IoPermitSet acquire_io_permits(const std::vector<std::filesystem::path>& paths, IoClass io_class);
IoPermit acquire_io_permit(const std::filesystem::path& path, IoClass io_class);
// What destroying the permit does; an empty permit does nothing.
void release_io_permit(IoPermit permit);

}  // namespace torvel
