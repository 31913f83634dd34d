// The headless shell's stand-in for a page: JSON lines read from a stream drive it, and what a
// page would see comes back as JSON lines. Each input line is one of
//   {"cmd":NAME,"args":{...},"window":LABEL}   an invocation ("window" defaults to "main")
//   {"close":LABEL}                           the window asks to close
// and each output line one of
//   {"ok":VALUE} / {"error":TEXT} / {"bytes_length":N}     the answer of an invocation
//   {"event":NAME,"payload":VALUE}                          an emitted event
//   {"window_op":{"window":LABEL,"op":OP,"error":TEXT|null}}  a window operation
// Nothing is read before the shell's run() has finished its set-up step. Invocations are taken
// one at a time: the next line is read once the answer is out. At the end of the input the main
// window asks to close, as a user leaving the program would, unless the caller says otherwise.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "platform/shell/headless_shell.h"

namespace torvel {

using LineWriter = std::function<void(const std::string& line)>;

// The event sink and the window-operation observer that print as above.
EventSink console_event_sink(LineWriter write_line);
HeadlessShell::WindowOpObserver console_window_op_observer(LineWriter write_line);

// Reads `in` on a detached thread of its own until its end, from the moment the shell's run() has
// set up (see HeadlessShell::wait_until_running), and then runs `at_end` on that thread (without
// it, the main window asks to close). The shell must outlive the process's use of it (the reader
// is never joined).
void start_headless_console(HeadlessShell& shell, std::FILE* in, LineWriter write_line,
                            std::function<void()> at_end = nullptr);

}  // namespace torvel
