// Standard output kept for a line protocol. The program writes a few log lines of its own to
// standard output (the scans' "[scan] ..." and "[rescan] ..." statistics, the playback proxy's
// "[proxy] ..." line); where standard output carries a protocol that a reader parses line by line
// (the headless console's JSON lines, the loopback shell's address line), those lines would fall
// between the protocol's.
#pragma once

#include <string>

namespace torvel {

// Call before any other thread starts. Keeps a stream on the process's original standard output
// for the protocol's lines only, and points descriptor 1 at standard error, where every other
// line written to standard output then goes. The kept descriptor is closed on exec, so child
// processes never hold the protocol's stream open. When a step fails, the protocol's lines stay
// on stdout and the descriptors as they were.
void take_stdout_for_protocol();

// Writes `line` and a newline to the protocol's stream (standard output until
// take_stdout_for_protocol), whole, and flushes it. Any thread; lines never interleave.
void write_protocol_line(const std::string& line);

// Writes `line` and a newline to standard output, whole, and flushes it: the program's own log
// lines (the scans' "[scan] ..." and "[rescan] ..." statistics, the playback proxy's "[proxy] ..."
// line). While a protocol holds standard output (take_stdout_for_protocol), descriptor 1 is
// standard error, so they land there and never between the protocol's lines. Any thread; lines
// never interleave.
void write_log_output_line(const std::string& line);

}  // namespace torvel
