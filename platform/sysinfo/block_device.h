// What kind of disk backs a block device, told from sysfs. The read permits limit only fixed,
// locally attached rotating disks; everything this cannot tell for certain counts as not limited.
//
// The walk: /sys/dev/block/MAJ:MIN resolves to the device's directory; a partition's whole disk is
// its parent directory. Virtual and stacked devices (device mapper, software RAID, loop, network
// block devices, RAM disks, virtio and Xen disks), NVMe and SD/MMC disks, removable media and disks
// attached through USB are not limited. A disk is rotating when queue/rotational reads 1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace torvel {

enum class DiskKind {
  RotatingFixed,  // the one kind that gets a permit
  SolidState,
  Removable,
  Usb,
  Virtual,
  Unknown,
};

struct BlockDiskInfo {
  DiskKind kind = DiskKind::Unknown;
  std::string disk_name;          // the whole disk's sysfs name ("sda"), when found
  std::uint32_t disk_number = 0;  // the whole disk's device number, packed; valid when found
};

// Device numbers packed into 32 bits: major in the high 12 bits, minor in the low 20 (the kernel's
// own split), which orders disks stably.
std::uint32_t pack_device_number(unsigned major, unsigned minor);

// Classifies the block device MAJ:MIN by the sysfs tree under `sysfs_root`. Never fails: a device
// that cannot be read is Unknown. Reads a few small files; call it once per device.
BlockDiskInfo classify_block_device(unsigned major, unsigned minor,
                                    const std::filesystem::path& sysfs_root = "/sys");

}  // namespace torvel
