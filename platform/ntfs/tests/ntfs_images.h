// NTFS images for the tests of the reader and of the fast index: made with mkntfs on sparse files,
// filled through the libntfs-3g fixture tool, and mounted read-only or read-write through ntfs-3g's
// FUSE driver where this machine allows mounting (the tests that need a mount skip without it).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace torvel::testing {

// Runs a program with arguments (no shell), standard input from `input_file` when given; its exit
// code, or -1 when it could not start.
int run_program(const std::vector<std::string>& argv, const std::string& input_file = "");

// A sparse image of `megabytes` formatted with mkntfs; false when mkntfs fails.
bool make_ntfs_image(const std::filesystem::path& image, int megabytes);
// Feeds the fixture tool's commands (one a line) to the image; false when a command fails.
bool fill_ntfs_image(const std::filesystem::path& image, const std::string& commands);

// A mount of an image through ntfs-3g, undone on destruction.
class NtfsMount {
 public:
  NtfsMount(const std::filesystem::path& image, const std::filesystem::path& at, bool read_only);
  ~NtfsMount();
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace torvel::testing
