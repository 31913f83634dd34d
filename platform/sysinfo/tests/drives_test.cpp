// Volume roots from a mount table.
#include "platform/sysinfo/drives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvel {
namespace {

TEST(VolumeRoots, RootThenBlockDeviceMountPointsOnce) {
  const char* mounts =
      "/dev/sda2 / ext4 rw,relatime 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
      "/dev/sda3 /home ext4 rw 0 0\n"
      "/dev/sda3 /home ext4 rw 0 0\n"
      "garbage\n";
  const auto is_block = [](const std::string& source) { return source.rfind("/dev/sd", 0) == 0; };
  EXPECT_EQ(logical_drives_from_mounts(mounts, is_block),
            (std::vector<std::string>{"/", "/media/usb stick", "/home"}));
  EXPECT_EQ(logical_drives_from_mounts("", is_block), (std::vector<std::string>{"/"}));
  EXPECT_EQ(list_logical_drives().front(), "/");
}

}  // namespace
}  // namespace torvel
