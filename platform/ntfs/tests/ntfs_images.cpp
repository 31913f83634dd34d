// NTFS images for tests.
#include "platform/ntfs/tests/ntfs_images.h"

#include <cstdio>
#include <fstream>
#include <vector>

#include "platform/process/child_process.h"

namespace torvel::testing {

// Returns the program's exit code, or -1 when it cannot be started. Its output is discarded, and
// its error text is printed only on a nonzero code. argv must hold at least the program's path.
int run_program(const std::vector<std::string>& argv, const std::string& input_file) {
  ChildCommand command;
  if (input_file.empty()) {
    command.program = argv[0];
    command.args.assign(argv.begin() + 1, argv.end());
  } else {
    // The shell only redirects: every value reaches the program as its own argument.
    command.program = "/bin/sh";
    // The word "sh" fills $0, so input_file is $1; after the shift, "$@" is exactly argv. exec
    // replaces the shell, so wait() reports the program's own code.
    command.args = {"-c", "f=\"$1\"; shift; exec \"$@\" < \"$f\"", "sh", input_file};
    command.args.insert(command.args.end(), argv.begin(), argv.end());
  }
  auto child = ChildProcess::spawn(command);
  if (!child) return -1;
  UniqueFd out = child->take_stdout();
  UniqueFd err = child->take_stderr();
  (void)read_to_end(out.get());
  auto text = read_to_end(err.get());
  const int code = child->wait();
  if (code != 0 && text)
    std::fprintf(stderr, "%s: %.*s\n", argv[0].c_str(), static_cast<int>(text->size()), text->data());
  return code;
}

bool make_ntfs_image(const std::filesystem::path& image, int megabytes) {
  std::filesystem::remove(image);
  { std::ofstream(image.string()); }
  // resize_file needs an existing file, hence the empty one created first. The shift turns MiB
  // into bytes: 64 becomes 67,108,864.
  std::filesystem::resize_file(image, static_cast<std::uintmax_t>(megabytes) << 20);
  // -F makes mkntfs accept a regular file instead of a block device.
  return run_program({"/usr/sbin/mkntfs", "-F", "-f", "-Q", "-q", image.string()}) == 0;
}

bool fill_ntfs_image(const std::filesystem::path& image, const std::string& commands) {
  const std::string file = image.string() + ".commands";
  { std::ofstream(file) << commands; }
  // The stream's block has ended, so the commands are flushed before the program reads them as
  // standard input.
  const int code = run_program({TORVEL_NTFS_FIXTURE, image.string()}, file);
  std::filesystem::remove(file);
  return code == 0;
}

NtfsMount::NtfsMount(const std::filesystem::path& image, const std::filesystem::path& at, bool read_only)
    : at_(at) {
  std::filesystem::create_directories(at);
  std::vector<std::string> argv = {"/usr/bin/ntfs-3g"};
  if (read_only) argv.insert(argv.end(), {"-o", "ro"});
  argv.insert(argv.end(), {image.string(), at.string()});
  // Without /dev/fuse no mount is tried, and the destructor then skips umount.
  mounted_ = std::filesystem::exists("/dev/fuse") && run_program(argv) == 0;
}

NtfsMount::~NtfsMount() {
  if (mounted_) (void)run_program({"/bin/umount", at_.string()});
}

}  // namespace torvel::testing
