// The kinds of tagging failures. Failures travel through the tagging runtime as plain texts
// (operating-system messages, the setup's and the worker exchange's own codes, the "message" of a
// worker's error reply); before one reaches the user it is sorted into one of nine kinds, each with
// a canonical code and its own localised explanation. Classifying a kind's code gives that kind
// back with the same payload.
#pragma once

#include <string>
#include <string_view>

#include "library/i18n/local_text.h"

namespace torvel {

// Every canonical code begins with this.
inline constexpr std::string_view kSetupFailurePrefix = "auto-tag-error:";

struct SetupFailure {
  enum class Kind {
    PythonMissing,
    PythonUnsupported,  // payload: the version text
    WorkerMissing,      // payload: the path text
    SmokeTestInvalid,
    Memory,
    DiskSpace,
    Network,
    AccessDenied,
    Generic,
  };
  Kind kind = Kind::Generic;
  std::string payload;

  friend bool operator==(const SetupFailure&, const SetupFailure&) = default;
};

// The kind of any text, an empty one included. A text beginning with the prefix is a code and is
// matched exactly (a code followed by more words is Generic); any other text is searched, with
// ASCII letters lower-cased, for fixed fragments in a fixed order, the first fragment of that
// order found anywhere deciding ("1455", "pagefile", "paging file", "out of memory", "cannot
// allocate memory", "not enough memory" -> Memory; "no space", "disk full" -> DiskSpace;
// "connection", "timed out", "network" -> Network; "401", "403", "gated" -> AccessDenied).
SetupFailure classify_setup_failure(std::string_view text);

// The canonical code of the text's kind, its payload appended unchanged.
std::string setup_failure_code(std::string_view text);

// The localised explanation of the text's kind in the process locale.
std::string setup_failure_message(std::string_view text);
// The same explanation kept as its message, for a status shown later (in the language of then).
LocalText setup_failure_text(std::string_view text);

}  // namespace torvel
