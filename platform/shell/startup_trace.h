// The start's trace: with TORVEL_STARTUP_TRACE set in the environment, each step of the program's
// start writes one line "[startup] trace <wall clock in ms since the epoch> <step>" to standard
// error, so that a bench can place the steps against the moment it launched the program and the
// moments its page reports. Without the variable nothing is written. Thread-safe.
#pragma once

#include <string_view>

namespace torvel {

void trace_startup(std::string_view step);

}  // namespace torvel
