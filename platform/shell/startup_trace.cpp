#include "platform/shell/startup_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace torvel {

void trace_startup(std::string_view step, std::string_view more, std::string_view last) {
  static const bool enabled = std::getenv("TORVEL_STARTUP_TRACE") != nullptr;
  if (!enabled) return;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const double ms = std::chrono::duration<double, std::milli>(since_epoch).count();
  // One write per line, so that lines of two threads never interleave.
  std::fprintf(stderr, "[startup] trace %.1f %.*s%.*s%.*s\n", ms, static_cast<int>(step.size()), step.data(),
               static_cast<int>(more.size()), more.data(), static_cast<int>(last.size()), last.data());
}

}  // namespace torvel
