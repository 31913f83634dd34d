// The helper side of a fast-index session: connects to the application's socket, checks that the
// socket's server is the application named on the command line, waits for the hello with the
// expected nonce, answers in the hello's language, and serves enumerations until told to stop.
// Single-threaded; the catalogue cache lives for the session.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "indexer/fast_index/mft_catalog.h"
#include "library/core/result.h"

namespace torvel {

// "ja" and "en" only; else the text of "options.invalid_locale".
Status<> validate_helper_locale(const std::string& locale);

// Success after a stop request; any failure is an error (the exit code 2).
Status<> fast_index_helper_main(const std::string& pipe, const std::string& nonce, std::uint32_t parent_pid);

// The serving loop on a connected, authenticated socket, for the tests with their own enumerator.
// Whatever the enumerator throws is that request's error reply, and the loop serves on.
using HelperEnumerator = std::function<Result<std::vector<std::string>>(const std::string& root)>;
Status<> serve_fast_index_requests(int fd, const std::string& nonce, const HelperEnumerator& enumerate);

// Drops the paths whose folder the user `uid` could not list: the helper may read the whole volume,
// the application's user may not. Keeps the order.
std::vector<std::string> paths_visible_to(std::vector<std::string> paths, std::uint32_t uid);

}  // namespace torvel
