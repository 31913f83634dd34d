// The helper's entry.
#include "indexer/fast_index/helper_args.h"

#include <cstring>

#include "indexer/fast_index/helper_channel.h"
#include "indexer/fast_index/helper_main.h"
#include "library/core/utf8.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

// Decides from the command line whether this process is the helper and, if so, runs its session to
// an exit code. The entry function matches the switch, has the three values checked, then passes
// path and nonce on with the parsed process id. The text checks come first; the system is asked
// about the process and its folder only after they pass.
std::string text(const char* key) { return translate_message(current_locale(), key); }

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

Result<std::uint32_t> parse_helper_args(const std::string& pipe, const std::string& nonce, const std::string& pid,
                                        bool extra) {
  if (nonce.size() != 32 || extra) return Err(text("fastIndex.helperArgsInvalid"));
  for (char c : nonce) {
    if (!hex_digit(c)) return Err(text("fastIndex.helperArgsInvalid"));
  }
  const std::string name = "/" + fast_index_socket_name(nonce);
  // The length test keeps the subtraction below from wrapping and demands a folder before the
  // name; the slash in `name` makes it a whole path component.
  if (pipe.size() <= name.size() || pipe[0] != '/' ||
      pipe.compare(pipe.size() - name.size(), name.size(), name) != 0) {
    return Err(text("fastIndex.helperArgsInvalid"));
  }
  std::size_t at = pid.size() > 0 && pid[0] == '+' ? 1 : 0;
  if (at == pid.size()) return Err(text("fastIndex.parentPidInvalid"));
  std::uint64_t value = 0;
  for (; at < pid.size(); ++at) {
    if (pid[at] < '0' || pid[at] > '9') return Err(text("fastIndex.parentPidInvalid"));
    value = value * 10 + static_cast<std::uint64_t>(pid[at] - '0');
    // Tested after each digit, so `value` is at most 4294967295 before the next multiplication and
    // cannot overflow 64 bits: 4294967296 fails at its last digit.
    if (value > 0xFFFFFFFFull) return Err(text("fastIndex.parentPidInvalid"));
  }
  if (value == 0) return Err(text("fastIndex.parentPidInvalid"));
  // The folder must be the one the parent's user owns: the helper never connects anywhere else.
  auto owner = process_owner(static_cast<std::uint32_t>(value));
  if (!owner) return Err(text("fastIndex.helperArgsInvalid"));
  // `false`: the helper looks the folder up but does not make it.
  auto dir = fast_index_socket_dir(*owner, false);
  if (!dir || pipe != *dir + name) return Err(text("fastIndex.helperArgsInvalid"));
  return static_cast<std::uint32_t>(value);
}

std::pair<bool, int> run_fast_index_helper_if_requested(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], kHelperSwitch) != 0) return {false, 2};
  if (argc < 5) return {true, 2};
  const bool extra = argc > 5;
  const auto arg = [&](int i) { return lossy_utf8(argv[i]); };
  auto pid = parse_helper_args(arg(2), arg(3), arg(4), extra);
  if (!pid) return {true, 2};
  auto served = fast_index_helper_main(arg(2), arg(3), *pid);
  return {true, served ? 0 : 2};
}

}  // namespace torvel
