// The version of a catalogued file, as the statements write it: its size and its modification
// time in nanoseconds, where rows catalogued before nanosecond times were kept have only seconds.
// A stored result (a face scan, an automatic-tag scan, an embedding, a snapshot) counts for a file
// while it was made from the file's current version. The fragments are string literals so that
// statements built from them stay constant texts, prepared once per connection.
#pragma once

// The file version's time of the media row `m`, in nanoseconds.
#define TORVEL_FILE_VERSION_SQL "COALESCE(m.mtime_ns,m.mtime*1000000000)"

// A stored row `row` (a string literal naming the alias) made from the current version of the
// media row `m`: "row.size=m.size AND row.mtime_ns=<file version>".
#define TORVEL_CURRENT_VERSION_SQL(row) row ".size=m.size AND " row ".mtime_ns=" TORVEL_FILE_VERSION_SQL
