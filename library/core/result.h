// Errors are values. Every fallible operation returns Result<T, E>; the error type defaults to a
// text, and subsystems with error kinds of their own (database errors, scan cancellation) use their
// own record as E. No exception leaves a thread body, a command or a C callback.
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace torvel {

template <class T, class E = std::string>
using Result = tl::expected<T, E>;

// A Result that carries no value: success or an error.
template <class E = std::string>
using Status = tl::expected<void, E>;

// Builds the error side: `return Err("folder not found: " + root);`
template <class E>
auto Err(E&& error) {
  return tl::make_unexpected(std::forward<E>(error));
}
inline auto Err(const char* error) { return tl::make_unexpected(std::string(error)); }

// The success value of a Status.
inline Status<> Ok() { return {}; }

}  // namespace torvel
