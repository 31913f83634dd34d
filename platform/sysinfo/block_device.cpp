// The sysfs walk behind the disk classifier. Every read failure makes the device Unknown, so a
// machine whose sysfs looks unexpected simply gets no permits.
#include "platform/sysinfo/block_device.h"

#include <array>
#include <fstream>
#include <string_view>
#include <system_error>

namespace torvel {

namespace fs = std::filesystem;

// Bits beyond each field are cut off so that a large minor cannot spill into the major. For
// example 8:1 gives 8 * 1048576 + 1 = 8388609.
std::uint32_t pack_device_number(unsigned major, unsigned minor) {
  return (static_cast<std::uint32_t>(major & 0xFFFu) << 20) | (minor & 0xFFFFFu);
}

namespace {

// An empty file gives nullopt, but a blank first line gives an empty string. Trailing blanks go so
// that callers can compare with "1" or "0" exactly.
std::optional<std::string> read_first_line(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// Accepts exactly two decimal numbers around one colon: "8:16" gives {8, 16}, while "8:", ":16"
// and "8:1:2" give nullopt.
std::optional<std::pair<unsigned, unsigned>> parse_dev(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size()) {
    return std::nullopt;
  }
  unsigned values[2] = {0, 0};
  std::string_view parts[2] = {text.substr(0, colon), text.substr(colon + 1)};
  for (int i = 0; i < 2; ++i) {
    // Seven digits reach at most 9999999, so the sum below cannot overflow, and the largest 20-bit
    // minor, 1048575, still fits.
    if (parts[i].size() > 7) return std::nullopt;
    for (char c : parts[i]) {
      if (c < '0' || c > '9') return std::nullopt;
      values[i] = values[i] * 10 + static_cast<unsigned>(c - '0');
    }
  }
  return std::pair{values[0], values[1]};
}

bool starts_with_any(std::string_view name, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes) {
    if (name.substr(0, p.size()) == p) return true;
  }
  return false;
}

}  // namespace

// The checks run from the surest sign to the weakest and the first match wins. Each early return
// of an unchanged kind means Unknown.
BlockDiskInfo classify_block_device(unsigned major, unsigned minor, const fs::path& sysfs_root) {
  BlockDiskInfo info;
  if (major == 0) return info;  // anonymous devices: tmpfs, overlay, FUSE, NFS, btrfs subvolumes
  std::error_code ec;
  fs::path link = sysfs_root / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
  // The entry is a symbolic link. Its resolved path is needed later, both for the parent directory
  // and for the USB test; a missing device sets ec.
  fs::path device = fs::canonical(link, ec);
  if (ec) return info;

  // A partition's whole disk is the directory above it.
  fs::path disk = device;
  // For 8:1 this can turn .../sda/sda1 into .../sda. A missing "partition" file is not an error,
  // so ec then stays clear.
  if (fs::exists(device / "partition", ec)) disk = device.parent_path();
  if (ec) return info;

  // Read again from the whole disk, because the caller's numbers may be a partition's; partitions
  // of one disk thus share one disk_number.
  auto dev_text = read_first_line(disk / "dev");
  auto dev = dev_text ? parse_dev(*dev_text) : std::nullopt;
  if (!dev) return info;
  info.disk_name = disk.filename().string();
  info.disk_number = pack_device_number(dev->first, dev->second);

  // Decided by name before queue/rotational is read, so a stacked device that reports 1 there
  // still gets no permit.
  if (starts_with_any(info.disk_name, {"dm-", "md", "loop", "nbd", "zram", "ram", "vd", "xvd", "rbd", "drbd"})) {
    info.kind = DiskKind::Virtual;
    return info;
  }
  if (starts_with_any(info.disk_name, {"nvme", "mmcblk"})) {
    info.kind = DiskKind::SolidState;
    return info;
  }
  auto removable = read_first_line(disk / "removable");
  if (!removable) return info;
  // Comes before the USB test, so a USB stick that reports 1 is Removable, not Usb.
  if (*removable == "1") {
    info.kind = DiskKind::Removable;
    return info;
  }
  // The device directory of a USB disk lies under its USB host controller.
  if (disk.string().find("/usb") != std::string::npos) {
    info.kind = DiskKind::Usb;
    return info;
  }
  auto rotational = read_first_line(disk / "queue" / "rotational");
  // From here on a failure leaves the kind Unknown, though the disk's name and number are already
  // filled in.
  if (!rotational) return info;
  if (*rotational == "1") {
    info.kind = DiskKind::RotatingFixed;
  } else if (*rotational == "0") {
    info.kind = DiskKind::SolidState;
  }
  return info;
}

}  // namespace torvel
