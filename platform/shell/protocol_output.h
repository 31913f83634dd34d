// Standard output kept for a line protocol. The program writes a few log lines of its own to
// standard output (the scans' "[scan] ..." and "[rescan] ..." statistics, the playback proxy's
// "[proxy] ..." line); where standard output carries a protocol that a reader parses line by line
// (the headless console's JSON lines, the loopback shell's address line), those lines would fall
// between the protocol's.
#pragma once

#include <cstdio>

namespace torvel {

// Call before any other thread starts. Returns a stream on the process's original standard
// output, for the protocol's lines only, and points descriptor 1 at standard error, where every
// other line written to standard output then goes. The kept descriptor is closed on exec, so child
// processes never hold the protocol's stream open. When a step fails, returns stdout and leaves
// the descriptors as they were.
std::FILE* take_stdout_for_protocol();

}  // namespace torvel
