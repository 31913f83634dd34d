/*
 * Checks the meminfo parser on fixed texts and on the running machine, and the block device
 * classifier on a sysfs tree built in a temporary folder. The fixture makes that tree afresh for
 * each test and removes it afterwards. A test first adds disks, which writes their attribute files
 * and the MAJ:MIN links, and then hands the tree's root to classify_block_device. The expected
 * kinds therefore depend on the files written here and not on the machine's own disks.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/sysinfo/block_device.h"
#include "platform/sysinfo/system_info.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

TEST(Meminfo, ParsesTotalAndAvailable) {
  const char* text =
      "MemTotal:       16314284 kB\n"
      "MemFree:         1234567 kB\n"
      "MemAvailable:   10485760 kB\n";
  auto figures = parse_meminfo(text);
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->total_bytes, 16314284ull * 1024);
  EXPECT_EQ(figures->available_bytes, 10485760ull * 1024);

  // Where a text has a MemAvailable line, that line is valid, so the refusal must come from
  // MemTotal: no number, a unit other than kB, a longer name, or a value beyond 64 bits.
  const char* broken[] = {
      "MemTotal: 100 kB\n",  // no MemAvailable (old kernels)
      "MemTotal: x kB\nMemAvailable: 5 kB\n",
      "MemTotal: 100 MB\nMemAvailable: 5 kB\n",
      "MemTotalX: 100 kB\nMemAvailable: 5 kB\n",
      "MemTotal: 99999999999999999999 kB\nMemAvailable: 5 kB\n",
      "",
  };
  for (const char* t : broken) EXPECT_FALSE(parse_meminfo(t)) << t;
}

// Needs a real /proc/meminfo with both figures. The missing path shows that a failed open gives
// nullopt and not zeros.
TEST(Meminfo, ThisMachine) {
  EXPECT_GE(online_processor_count(), 1u);
  auto figures = read_memory_figures();
  ASSERT_TRUE(figures);
  EXPECT_GT(figures->total_bytes, 0u);
  EXPECT_FALSE(read_memory_figures("/no/such/meminfo"));
}

// A sysfs tree in miniature: /dev/block/MAJ:MIN links into devices/, partitions inside their disks.
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern is a writable string and root is taken
    // from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "torvel-sysfs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fs::create_directories(root / "dev" / "block");
  }
  void TearDown() override { fs::remove_all(root); }

  // Adds a whole disk at devices/<parent>/<name> with a partition <name>1 of minor+1.
  void add_disk(const std::string& parent, const std::string& name, unsigned major, unsigned minor,
                const char* rotational, const char* removable) {
    // The parent becomes part of the path the links lead to, which is how a test places a disk
    // under "virtual" or a USB port.
    fs::path disk = root / "devices" / parent / "block" / name;
    fs::create_directories(disk / "queue");
    write(disk / "dev", std::to_string(major) + ":" + std::to_string(minor));
    // A null argument leaves the attribute file out altogether, which is a different case from a
    // file holding "0".
    if (rotational) write(disk / "queue" / "rotational", rotational);
    if (removable) write(disk / "removable", removable);
    fs::path part = disk / (name + "1");
    fs::create_directories(part);
    // Only the partition's folder gets a "partition" file; the whole disk's folder has none.
    write(part / "partition", "1");
    write(part / "dev", std::to_string(major) + ":" + std::to_string(minor + 1));
    link(disk, major, minor);
    link(part, major, minor + 1);
  }
  void link(const fs::path& target, unsigned major, unsigned minor) {
    fs::create_directory_symlink(target,
                                 root / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)));
  }
  // The temporary stream is closed at the end of the statement, so the text is on disk before
  // anything reads it.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text << "\n"; }
  fs::path root;
};

TEST_F(FakeSysfs, ClassifiesWholeDisksThroughTheirPartitions) {
  add_disk("pci0000:00/ata1", "sda", 8, 0, "1", "0");
  add_disk("pci0000:00/ata2", "sdb", 8, 16, "0", "0");
  add_disk("pci0000:00/usb1/1-1", "sdc", 8, 32, "1", "0");
  add_disk("pci0000:00/ata3", "sdd", 8, 48, "1", "1");
  add_disk("virtual", "dm-0", 253, 0, "1", "0");
  add_disk("virtual", "loop0", 7, 0, "1", "0");
  add_disk("pci0000:00/nvme", "nvme0n1", 259, 0, "0", "0");
  add_disk("pci0000:00/ata4", "sde", 8, 64, nullptr, "0");  // no queue/rotational

  struct Case {
    unsigned major, minor;
    DiskKind kind;
    const char* disk;
  };
  // sdc and sdd both say rotational "1", yet the USB path and the removable flag decide their
  // kind. 8:65 leads to a disk whose kind is unknown but whose name is still given, while 8:200
  // and 0:45 have no link and so yield an empty name.
  const Case cases[] = {
      {8, 0, DiskKind::RotatingFixed, "sda"}, {8, 1, DiskKind::RotatingFixed, "sda"},
      {8, 17, DiskKind::SolidState, "sdb"},   {8, 33, DiskKind::Usb, "sdc"},
      {8, 49, DiskKind::Removable, "sdd"},    {253, 0, DiskKind::Virtual, "dm-0"},
      {7, 1, DiskKind::Virtual, "loop0"},     {259, 1, DiskKind::SolidState, "nvme0n1"},
      {8, 65, DiskKind::Unknown, "sde"},      {8, 200, DiskKind::Unknown, ""},
      {0, 45, DiskKind::Unknown, ""},
  };
  for (const Case& c : cases) {
    BlockDiskInfo info = classify_block_device(c.major, c.minor, root);
    EXPECT_EQ(info.kind, c.kind) << c.major << ":" << c.minor;
    EXPECT_EQ(info.disk_name, c.disk) << c.major << ":" << c.minor;
  }
  // A partition and its disk share the disk's number.
  EXPECT_EQ(classify_block_device(8, 1, root).disk_number, pack_device_number(8, 0));
  // Packed numbers sort by major, then minor. 1048575 is 2^20 - 1, and even a minor that large
  // must stay below the next major.
  EXPECT_LT(pack_device_number(8, 0), pack_device_number(8, 16));
  EXPECT_LT(pack_device_number(8, 1048575), pack_device_number(9, 0));
}

}  // namespace
}  // namespace torvel
