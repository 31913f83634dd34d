// Test support for the window tests: bounded polling, the program's environment, and a window
// manager (openbox) in the test's X server.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/tools/tests/child_lines.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace torvel::testing {

// Polls `holds` every 50 ms for at most 60 s (a bound for a stuck program, not a timing).
inline bool becomes(const std::function<bool()>& holds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return holds();
}

// `set` followed by the test's own environment, less the entries that begin with one of
// `left_out`.
inline std::vector<std::string> environment_with(std::vector<std::string> set,
                                                 const std::vector<std::string>& left_out) {
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool keep = true;
    for (const std::string& prefix : left_out) keep = keep && entry.rfind(prefix, 0) != 0;
    if (keep) set.push_back(entry);
  }
  return set;
}

// The entries of `env_text` as posix_spawn takes them, ended by a null.
inline std::vector<char*> env_pointers(std::vector<std::string>& env_text) {
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  return envp;
}

// openbox, started on the test's display and ended with this object; running() once it manages
// the screen.
class WindowManager {
 public:
  explicit WindowManager(Display* display)
      : display_(display), child_(spawn_piped({"/bin/sh", "-c", "exec openbox 2>&1"})) {}
  ~WindowManager() {
    if (child_.pid <= 0) return;
    int status = 0;
    kill(child_.pid, SIGTERM);
    waitpid(child_.pid, &status, 0);
    close(child_.in);
    close(child_.out);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool running() const {
    return child_.pid > 0 && becomes([this] {
             Atom actual = 0;
             int format = 0;
             unsigned long count = 0;
             unsigned long after = 0;
             unsigned char* data = nullptr;
             const bool found =
                 XGetWindowProperty(display_, DefaultRootWindow(display_),
                                    XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                                    XA_WINDOW, &actual, &format, &count, &after, &data) == Success &&
                 count > 0;
             if (data != nullptr) XFree(data);
             return found;
           });
  }

 private:
  Display* display_;
  PipedChild child_;
};

}  // namespace torvel::testing
