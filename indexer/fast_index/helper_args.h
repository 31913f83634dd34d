// The helper's entry: a process whose first argument is exactly "--ntfs-index-helper" is the
// fast-index helper, never the application. It takes exactly three more values (the socket path,
// the 32-digit nonce, the application's process id) and ends with exit code 0 after a normal stop
// or 2 on any failure; argument errors are never printed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "library/core/result.h"

namespace torvel {

inline constexpr const char* kHelperSwitch = "--ntfs-index-helper";

// The checks, in order: nonce of 32 bytes and no extra argument, nonce all hexadecimal, socket path
// named after the nonce ("fastIndex.helperArgsInvalid"); the parent id a decimal number (an optional
// "+", digits only) from 1 to 4294967295 ("fastIndex.parentPidInvalid"); the socket's folder the
// private folder of the parent's user ("fastIndex.helperArgsInvalid").
Result<std::uint32_t> parse_helper_args(const std::string& pipe, const std::string& nonce, const std::string& pid,
                                        bool extra);

// (helper mode requested, exit code). Called first by the program's entry.
std::pair<bool, int> run_fast_index_helper_if_requested(int argc, char** argv);

}  // namespace torvel
