/*
 * Checks the permits' waiting rules with real threads and a table-driven classifier, without
 * sleeping. A test that needs queued readers first holds the disk's permit itself, starts the
 * threads and polls the limiter's counters until the expected number wait; then it releases and
 * checks that they were granted, in one case also in what order. The fixture gives each of its
 * tests a fresh registry, while the tests of a full registry and of the machine's classifier set
 * up their own objects.
 */
#include "indexer/io_budget/io_permit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "indexer/io_budget/tests/fake_disk_classifier.h"

namespace torvel {
namespace {

using testing::FakeDiskClassifier;

// Waits (yielding, no timing) until the disk's limiter shows the expected numbers of waiters.
void await_waiters(const DiskRegistry& registry, std::uint32_t disk, std::uint64_t interactive,
                   std::uint64_t background) {
  // The counters are raised and read under the limiter's lock, which a reader gives up when it
  // goes to sleep, so a matching count proves the readers are queued. A disk that has no limiter
  // yet gives nullopt and is polled again; a count that never matches loops forever.
  for (;;) {
    auto state = registry.limiter_state(disk);
    if (state && state->interactive_waiting == interactive && state->background_waiting == background) {
      return;
    }
    std::this_thread::yield();
  }
}

class Permits : public ::testing::Test {
 protected:
  void SetUp() override {
    // The closing slash keeps this prefix from also matching paths under /hdd0b/.
    classifier->add_volume("/hdd0/", "8:1", 0);   // rotating disk 0
    classifier->add_volume("/hdd0b/", "8:2", 0);  // a second volume of disk 0
    classifier->add_volume("/hdd2/", "8:33", 2);  // rotating disk 2
    classifier->add_volume("/ssd/", "259:1", std::nullopt);
  }
  std::shared_ptr<FakeDiskClassifier> classifier = std::make_shared<FakeDiskClassifier>();
  DiskRegistry registry{classifier};
};

TEST_F(Permits, SecondReaderOfARotatingDiskWaitsForTheFirst) {
  IoPermit first = registry.acquire("/hdd0/a.jpg", IoClass::Background);
  ASSERT_TRUE(first.limited());
  EXPECT_EQ(first.disk(), 0u);

  std::atomic<bool> granted{false};
  std::thread second([&] {
    IoPermit p = registry.acquire("/hdd0/b.jpg", IoClass::Background);
    granted = true;
  });
  // Without this, granted could be false merely because the thread had not run yet.
  await_waiters(registry, 0, 0, 1);
  EXPECT_FALSE(granted);
  first.release();
  second.join();
  EXPECT_TRUE(granted);
  // The second permit went out of scope in its thread, so the join also means its release is done.
  EXPECT_FALSE(registry.limiter_state(0)->held);
}

TEST_F(Permits, VolumesOfOneDiskShareItsPermit) {
  IoPermit on_a = registry.acquire("/hdd0/a.jpg", IoClass::Interactive);
  std::atomic<bool> granted{false};
  std::thread on_b([&] {
    IoPermit p = registry.acquire("/hdd0b/b.jpg", IoClass::Interactive);
    granted = true;
  });
  await_waiters(registry, 0, 1, 0);
  EXPECT_FALSE(granted);
  on_a = IoPermit();  // dropping releases
  on_b.join();
  EXPECT_TRUE(granted);
}

TEST_F(Permits, UnlimitedDisksNeverWaitAndAreQueriedOnce) {
  IoPermit held = registry.acquire("/hdd0/a.jpg", IoClass::Background);
  const int before = classifier->queries;
  for (const char* path : {"/ssd/a.jpg", "/ssd/b.jpg", "/net/share/c.jpg", "/tmp/d.jpg"}) {
    IoPermit p = registry.acquire(path, IoClass::Background);
    EXPECT_FALSE(p.limited()) << path;
  }
  EXPECT_EQ(classifier->queries - before, 1);  // only the SSD volume was queried, once
  IoPermitSet none = registry.acquire_all({"/ssd/x", "/tmp/y"}, IoClass::Interactive);
  EXPECT_TRUE(none.empty());
}

TEST_F(Permits, SetsTakeEachDiskOnceInAscendingOrder) {
  {
    IoPermitSet set = registry.acquire_all({"/hdd2/a", "/ssd/b", "/hdd0/c"}, IoClass::Background);
    EXPECT_EQ(set.disks(), (std::vector<std::uint32_t>{0, 2}));
  }
  {
    // Taking disk 0 twice would block this thread on itself.
    IoPermitSet set = registry.acquire_all({"/hdd0/a", "/hdd0b/b"}, IoClass::Background);
    EXPECT_EQ(set.disks(), (std::vector<std::uint32_t>{0}));
  }
  EXPECT_FALSE(registry.limiter_state(0)->held);
  EXPECT_FALSE(registry.limiter_state(2)->held);
}

TEST_F(Permits, ARouteLooksItsPathsUpOnceAndTakesTheirDisksEveryTime) {
  const IoRoute route = registry.route({"/hdd2/a", "/ssd/b", "/hdd0/c", "/hdd0b/d"});
  const int lookups = classifier->lookups;
  for (int i = 0; i < 3; ++i) {
    // Released at the end of each turn; otherwise the next acquire would wait for this thread's
    // own permit.
    IoPermitSet set = route.acquire(IoClass::Background);
    EXPECT_EQ(set.disks(), (std::vector<std::uint32_t>{0, 2}));
    // The disk's one permit, which every other reader of the disk waits for.
    EXPECT_TRUE(registry.limiter_state(0)->held);
    EXPECT_TRUE(registry.limiter_state(2)->held);
  }
  EXPECT_EQ(classifier->lookups, lookups);
  EXPECT_FALSE(registry.limiter_state(0)->held);
  EXPECT_FALSE(registry.limiter_state(2)->held);

  EXPECT_FALSE(registry.route({"/ssd/x", "/elsewhere/y"}).limited());
  EXPECT_TRUE(registry.route({"/ssd/x", "/elsewhere/y"}).acquire(IoClass::Background).empty());
}

TEST_F(Permits, OppositeOrdersOfTwoDisksDoNotDeadlock) {
  auto run = [&](std::vector<std::filesystem::path> paths) {
    // The set lives for one turn of the loop, so each thread takes and releases both disks 2000
    // times.
    for (int i = 0; i < 2000; ++i) IoPermitSet set = registry.acquire_all(paths, IoClass::Background);
  };
  std::thread a(run, std::vector<std::filesystem::path>{"/hdd0/x", "/hdd2/y"});
  std::thread b(run, std::vector<std::filesystem::path>{"/hdd2/y", "/hdd0/x"});
  a.join();
  b.join();
  EXPECT_FALSE(registry.limiter_state(0)->held);
}

// With both classes waiting, four interactive grants in a row are followed by one background grant.
TEST_F(Permits, InteractiveFirstButBackgroundAfterFourInARow) {
  IoPermit holder = registry.acquire("/hdd0/held", IoClass::Background);  // streak 0
  std::mutex order_mutex;
  std::vector<char> order;
  std::vector<std::thread> readers;
  auto reader = [&](IoClass io_class) {
    // Declared before the lock, so destroyed after it: the disk stays held while the letter is
    // written, and the letters follow the order of grants.
    IoPermit p = registry.acquire("/hdd0/file", io_class);
    std::lock_guard<std::mutex> lock(order_mutex);
    order.push_back(io_class == IoClass::Interactive ? 'I' : 'B');
  };
  for (int i = 0; i < 5; ++i) readers.emplace_back(reader, IoClass::Interactive);
  for (int i = 0; i < 2; ++i) readers.emplace_back(reader, IoClass::Background);
  await_waiters(registry, 0, 5, 2);
  holder.release();
  for (auto& t : readers) t.join();
  EXPECT_EQ(std::string(order.begin(), order.end()), "IIIIBIB");
  EXPECT_EQ(registry.limiter_state(0)->interactive_streak, 0);
}

TEST_F(Permits, OnlyBackgroundReadersTakeTurns) {
  IoPermit holder = registry.acquire("/hdd0/held", IoClass::Interactive);
  std::atomic<int> done{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      IoPermit p = registry.acquire("/hdd0/f", IoClass::Background);
      ++done;
    });
  }
  await_waiters(registry, 0, 0, 4);
  // With no interactive reader waiting, the streak of 1 left by the holder does not hold the four
  // back.
  holder.release();
  for (auto& t : readers) t.join();
  EXPECT_EQ(done, 4);
}

TEST(PermitRegistry, FullRegistryKeepsServingKnownVolumes) {
  auto classifier = std::make_shared<FakeDiskClassifier>();
  // One volume, on a disk of its own, more than the 32 the registry enters.
  for (int i = 0; i < 33; ++i) {
    classifier->add_volume("/v" + std::to_string(i) + "/", "vol" + std::to_string(i),
                           static_cast<std::uint32_t>(i));
  }
  DiskRegistry registry(classifier);
  for (int i = 0; i < 32; ++i) {
    EXPECT_TRUE(registry.acquire("/v" + std::to_string(i) + "/f", IoClass::Background).limited());
  }
  // Holding 32 entries is not yet full; the flag is set when the 33rd volume, /v32/, asks.
  EXPECT_FALSE(registry.full());
  EXPECT_FALSE(registry.acquire("/v32/f", IoClass::Background).limited());
  EXPECT_TRUE(registry.full());
  EXPECT_TRUE(registry.acquire("/v0/f", IoClass::Background).limited());
}

TEST(PermitRegistry, SystemClassifierLimitsNoTemporaryFolder) {
  // tmpfs, overlay and other file systems without a block device are never limited; a real local
  // disk here is solid-state or virtual in practice, but nothing is asserted about it.
  auto classifier = system_disk_classifier();
  // /proc has device major 0 and the second path fails stat, so both give no key.
  EXPECT_EQ(classifier->volume_key("/proc/self/status"), std::nullopt);
  EXPECT_EQ(classifier->volume_key("/no/such/path"), std::nullopt);
}

}  // namespace
}  // namespace torvel
