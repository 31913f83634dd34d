// Volume roots from a mount table.
#include "platform/sysinfo/drives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvel {
namespace {

// What a desktop machine's table holds: the system's own file systems, a stick the desktop mounted
// (for this user and for another, whose folder this user cannot enter), a disk and a share an
// administrator mounted under /mnt, the same mount twice, and lines the reader cannot take.
TEST(VolumeRoots, RootThenTheUsersVolumesBelowMediaAndMntOnce) {
  const char* mounts =
      "/dev/sda2 / ext4 rw,relatime 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "/dev/sda3 /home ext4 rw 0 0\n"
      "/dev/sda1 /boot/efi vfat rw 0 0\n"
      "/dev/sdb1 /media/ann/USB\\040STICK vfat rw 0 0\n"
      "/dev/sdc1 /media/bob/CARD exfat rw 0 0\n"
      "/dev/sdd1 /run/media/ann/Photos\\0402024 ext4 rw 0 0\n"
      "/dev/sde1 /mnt/archive ext4 rw 0 0\n"
      "//nas/photos /mnt/nas cifs rw 0 0\n"
      "/dev/sde1 /mnt/archive ext4 rw 0 0\n"
      "tmpfs /mnt tmpfs rw 0 0\n"
      "tmpfs /media tmpfs rw 0 0\n"
      "/dev/sdf1 /mediashare ext4 rw 0 0\n"
      "/dev/sdg1 /srv/mnt/x ext4 rw 0 0\n"
      "garbage\n"
      "/dev/sdh1 relative ext4 rw 0 0\n";
  const auto reachable = [](const std::string& folder) { return folder.rfind("/media/bob/", 0) != 0; };
  EXPECT_EQ(logical_drives_from_mounts(mounts, reachable),
            (std::vector<std::string>{"/", "/media/ann/USB STICK", "/run/media/ann/Photos 2024", "/mnt/archive",
                                      "/mnt/nas"}));
  EXPECT_EQ(logical_drives_from_mounts("", reachable), (std::vector<std::string>{"/"}));
  EXPECT_EQ(list_logical_drives().front(), "/");
}

}  // namespace
}  // namespace torvel
