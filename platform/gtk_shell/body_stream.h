// A GInputStream that pulls a scheme answer's body from its BodySource piece by piece, so that a
// web view reading a large file never has it whole in memory. WebKit reads the stream with GIO's
// asynchronous reads, which run one at a time on GIO's worker threads.
#pragma once

#include <gio/gio.h>

#include <memory>

#include "platform/shell/shell.h"

namespace torvel {

// A new stream (one reference, the caller's) that owns `source` and ends after source->size()
// bytes; a failing read fails the stream with the source's text, an early 0 ends it short.
GInputStream* body_source_stream(std::shared_ptr<BodySource> source);

}  // namespace torvel
