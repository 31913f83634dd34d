// The start's trace: with TORVEL_STARTUP_TRACE set in the environment, each step of the program's
// start writes one line "[startup] trace <wall clock in ms since the epoch> <step>" to standard
// error, so that a bench can place the steps against the moment it launched the program and the
// moments its page reports. Without the variable nothing is written. Thread-safe.
#pragma once

#include <string_view>

namespace torvel {

// The step is the pieces one after the other, joined only when the trace is on, so that a step
// named on a served request costs nothing without it.
void trace_startup(std::string_view step, std::string_view more = {}, std::string_view last = {});

}  // namespace torvel
