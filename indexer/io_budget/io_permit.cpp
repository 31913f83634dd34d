// The permit registry and the per-disk scheduler. The scheduler is the whole fairness rule: an
// interactive request may go when the permit is free and either no background request waits or
// fewer than four interactive grants came in a row; a background request may go when the permit is
// free and either no interactive request waits or four interactive grants came in a row. With both
// classes waiting exactly one of the two holds, so the order of classes is fixed; within a class the
// condition variable decides.
#include "indexer/io_budget/io_permit.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <condition_variable>
#include <string>

#include "platform/sysinfo/block_device.h"

namespace torvel {

// The mutex guards every field but the constant disk number. Both classes sleep on the one
// condition variable, and the waiting counts show each class whether the other has someone queued.
struct DiskLimiter {
  explicit DiskLimiter(std::uint32_t disk_number) : disk(disk_number) {}
  const std::uint32_t disk;
  std::mutex mutex;
  std::condition_variable wake;
  std::uint64_t interactive_waiting = 0;
  std::uint64_t background_waiting = 0;
  std::uint8_t interactive_streak = 0;
  bool held = false;
};

namespace {

constexpr std::uint8_t kInteractiveRun = 4;

// Blocks until this class may go, then marks the permit held. The request counts itself as waiting
// before it tests its condition, so the other class already takes it into account; test and grant
// happen under one lock, so two requests cannot both find the permit free.
void take(DiskLimiter& limiter, IoClass io_class) {
  std::unique_lock<std::mutex> lock(limiter.mutex);
  if (io_class == IoClass::Interactive) {
    ++limiter.interactive_waiting;
    // With a background reader queued, a request passes at streak 0 to 3 and waits at 4; with none
    // queued the streak does not matter.
    limiter.wake.wait(lock, [&] {
      return !limiter.held && (limiter.background_waiting == 0 || limiter.interactive_streak < kInteractiveRun);
    });
    --limiter.interactive_waiting;
    // With no background reader the streak could grow without end. Stopping at 255 keeps it from
    // wrapping to 0, which would make a background reader arriving then wait through up to four
    // more interactive grants.
    if (limiter.interactive_streak < 255) ++limiter.interactive_streak;
  } else {
    ++limiter.background_waiting;
    limiter.wake.wait(lock, [&] {
      return !limiter.held && (limiter.interactive_waiting == 0 || limiter.interactive_streak >= kInteractiveRun);
    });
    --limiter.background_waiting;
    limiter.interactive_streak = 0;
  }
  limiter.held = true;
}

void give_back(DiskLimiter& limiter) {
  {
    std::lock_guard<std::mutex> lock(limiter.mutex);
    limiter.held = false;
  }
  // Wakes all, because a single wake could go to a reader whose class may not go yet; it would
  // sleep again and the free permit would sit unused while the other class waits.
  limiter.wake.notify_all();
}

}  // namespace

// ---- IoPermit, IoPermitSet

IoPermit::IoPermit(IoPermit&& other) noexcept : limiter_(std::move(other.limiter_)) {}

IoPermit& IoPermit::operator=(IoPermit&& other) noexcept {
  if (this != &other) {
    // Gives back the permit held so far first: overwriting the pointer alone would leave that disk
    // marked held, and its later readers would wait forever.
    release();
    limiter_ = std::move(other.limiter_);
  }
  return *this;
}

IoPermit::~IoPermit() { release(); }

std::optional<std::uint32_t> IoPermit::disk() const {
  if (!limiter_) return std::nullopt;
  return limiter_->disk;
}

void IoPermit::release() {
  if (!limiter_) return;
  give_back(*limiter_);
  // The null pointer marks the permit as given back, so the destructor after an explicit release
  // does nothing.
  limiter_.reset();
}

IoPermitSet& IoPermitSet::operator=(IoPermitSet&& other) noexcept {
  if (this != &other) {
    release();
    permits_ = std::move(other.permits_);
  }
  return *this;
}

IoPermitSet::~IoPermitSet() { release(); }

std::vector<std::uint32_t> IoPermitSet::disks() const {
  std::vector<std::uint32_t> out;
  for (const IoPermit& p : permits_) {
    if (auto d = p.disk()) out.push_back(*d);
  }
  return out;
}

void IoPermitSet::release() {
  for (IoPermit& p : permits_) p.release();
  permits_.clear();
}

// ---- DiskRegistry

DiskRegistry::DiskRegistry(std::shared_ptr<DiskClassifier> classifier) : classifier_(std::move(classifier)) {}

// Looks the volume up under the registry lock, queries an unknown one with the lock free, then
// looks again before entering it. nullopt means not limited: the path has no key, the volume has
// no limiter, or the registry is full.
std::optional<DiskRegistry::Found> DiskRegistry::limiter_for(const std::filesystem::path& path) {
  if (!classifier_) return std::nullopt;
  std::optional<std::string> key = classifier_->volume_key(path);
  if (!key) return std::nullopt;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = volumes_.find(*key); it != volumes_.end()) {
      if (!it->second.limiter) return std::nullopt;
      return Found{it->second.limiter, it->second.disk};
    }
    // Tested after the look-up, so a full registry still answers for the volumes it knows.
    if (full_) return std::nullopt;
  }

  // The device query runs with no lock held.
  std::optional<std::uint32_t> disk = classifier_->limited_disk(*key);

  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = volumes_.find(*key); it != volumes_.end()) {
    // Another thread entered the volume meanwhile; its answer stands.
    if (!it->second.limiter) return std::nullopt;
    return Found{it->second.limiter, it->second.disk};
  }
  if (volumes_.size() >= kMaxEntries) {
    full_ = true;
    return std::nullopt;
  }
  // A volume without a limited disk is entered too, with a null limiter, so that its device is not
  // queried again. Volumes of one disk get the same limiter: 8:1 and 8:2 on disk 0 share one
  // permit.
  VolumeEntry entry;
  if (disk) {
    entry.disk = *disk;
    if (auto it = disks_.find(*disk); it != disks_.end()) {
      entry.limiter = it->second;
    } else if (disks_.size() < kMaxEntries) {
      entry.limiter = std::make_shared<DiskLimiter>(*disk);
      disks_.emplace(*disk, entry.limiter);
    } else {
      full_ = true;
    }
  }
  volumes_.emplace(*key, entry);
  if (!entry.limiter) return std::nullopt;
  return Found{entry.limiter, entry.disk};
}

IoRoute DiskRegistry::route(const std::vector<std::filesystem::path>& paths) {
  std::vector<Found> wanted;
  for (const auto& path : paths) {
    auto found = limiter_for(path);
    if (!found) continue;
    // A disk listed twice would make the request wait for the permit it holds itself.
    bool known = std::any_of(wanted.begin(), wanted.end(), [&](const Found& f) { return f.disk == found->disk; });
    if (!known) wanted.push_back(std::move(*found));
  }
  // Ascending disk number: two requests for the same disks take them in the same order.
  std::stable_sort(wanted.begin(), wanted.end(), [](const Found& a, const Found& b) { return a.disk < b.disk; });
  IoRoute route;
  for (Found& f : wanted) route.limiters_.push_back(std::move(f.limiter));
  return route;
}

IoPermitSet IoRoute::acquire(IoClass io_class) const {
  IoPermitSet set;
  for (const auto& limiter : limiters_) {
    take(*limiter, io_class);
    // An object owns the permit as soon as it is granted, so an exception at a later disk gives
    // back those already taken.
    set.permits_.push_back(IoPermit(limiter));
  }
  return set;
}

IoPermit IoRoute::acquire_one(IoClass io_class) const {
  IoPermitSet set = acquire(io_class);
  if (set.permits_.empty()) return IoPermit();
  // Moving the front out leaves an empty permit behind, so the set's destructor does not release
  // what the caller now holds.
  return std::move(set.permits_.front());
}

IoPermitSet DiskRegistry::acquire_all(const std::vector<std::filesystem::path>& paths, IoClass io_class) {
  return route(paths).acquire(io_class);
}

IoPermit DiskRegistry::acquire(const std::filesystem::path& path, IoClass io_class) {
  return route({path}).acquire_one(io_class);
}

std::optional<DiskLimiterState> DiskRegistry::limiter_state(std::uint32_t disk) const {
  std::shared_ptr<DiskLimiter> limiter;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = disks_.find(disk);
    if (it == disks_.end()) return std::nullopt;
    // The copied pointer lets the registry lock go before the limiter's is taken, as the lock
    // order demands.
    limiter = it->second;
  }
  std::lock_guard<std::mutex> lock(limiter->mutex);
  return DiskLimiterState{limiter->interactive_waiting, limiter->background_waiting, limiter->interactive_streak,
                          limiter->held};
}

bool DiskRegistry::full() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return full_;
}

// ---- the machine's classifier

namespace {

class SysfsDiskClassifier final : public DiskClassifier {
 public:
  std::optional<std::string> volume_key(const std::filesystem::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (::major(st.st_dev) == 0) return std::nullopt;  // no block device behind it
    return std::to_string(::major(st.st_dev)) + ":" + std::to_string(::minor(st.st_dev));
  }

  std::optional<std::uint32_t> limited_disk(const std::string& volume_key) override {
    std::size_t colon = volume_key.find(':');
    if (colon == std::string::npos) return std::nullopt;
    unsigned major = 0, minor = 0;
    // stoul throws on text that is not a number or is too large; such a key counts as not limited.
    // "8:33" gives 8 and 33.
    try {
      major = static_cast<unsigned>(std::stoul(volume_key.substr(0, colon)));
      minor = static_cast<unsigned>(std::stoul(volume_key.substr(colon + 1)));
    } catch (...) {
      return std::nullopt;
    }
    BlockDiskInfo info = classify_block_device(major, minor);
    if (info.kind != DiskKind::RotatingFixed) return std::nullopt;
    return info.disk_number;
  }
};

}  // namespace

std::shared_ptr<DiskClassifier> system_disk_classifier() { return std::make_shared<SysfsDiskClassifier>(); }

DiskRegistry& process_disk_registry() {
  // Built once even when several threads ask first at the same time, as the language guarantees
  // for a local static.
  static DiskRegistry registry(system_disk_classifier());
  return registry;
}

IoRoute io_route(const std::vector<std::filesystem::path>& paths) { return process_disk_registry().route(paths); }

IoPermitSet acquire_io_permits(const std::vector<std::filesystem::path>& paths, IoClass io_class) {
  return process_disk_registry().acquire_all(paths, io_class);
}

IoPermit acquire_io_permit(const std::filesystem::path& path, IoClass io_class) {
  return process_disk_registry().acquire(path, io_class);
}

void release_io_permit(IoPermit permit) { permit.release(); }

}  // namespace torvel
