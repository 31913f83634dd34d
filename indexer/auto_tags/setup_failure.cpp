// The classification of tagging failures (setup_failure.h): codes first, then keyword fragments.
#include "indexer/auto_tags/setup_failure.h"

#include <array>
#include <utility>

#include "library/core/path_text.h"
#include "library/i18n/i18n.h"

namespace torvel {

namespace {

using Kind = SetupFailure::Kind;

// One row per kind, serving both directions: classification compares the code, and the code and
// message builders look it up by kind.
struct KindText {
  Kind kind;
  std::string_view code;  // after the prefix
  std::string_view key;   // message key
};

// The payload kinds' codes end in ":" and are followed by the payload.
constexpr std::array<KindText, 9> kKinds{{
    {Kind::PythonMissing, "python_missing", "autoTags.pythonMissing"},
    {Kind::PythonUnsupported, "python_unsupported:", "autoTags.pythonUnsupported"},
    {Kind::WorkerMissing, "worker_missing:", "autoTags.workerMissing"},
    {Kind::SmokeTestInvalid, "smoke_test_invalid", "autoTags.smokeTestInvalid"},
    {Kind::Memory, "memory", "autoTags.memoryError"},
    {Kind::DiskSpace, "disk_space", "autoTags.diskSpaceError"},
    {Kind::Network, "network", "autoTags.networkError"},
    {Kind::AccessDenied, "access_denied", "autoTags.accessDenied"},
    {Kind::Generic, "generic", "autoTags.genericFailure"},
}};

// In this order: the first fragment of the list found anywhere in the text decides.
constexpr std::array<std::pair<std::string_view, Kind>, 14> kFragments{{
    {"1455", Kind::Memory},  // the Windows error number of a paging file that is too small
    {"pagefile", Kind::Memory},
    {"paging file", Kind::Memory},
    {"out of memory", Kind::Memory},
    {"cannot allocate memory", Kind::Memory},
    {"not enough memory", Kind::Memory},
    {"no space", Kind::DiskSpace},
    {"disk full", Kind::DiskSpace},
    {"connection", Kind::Network},
    {"timed out", Kind::Network},
    {"network", Kind::Network},
    {"401", Kind::AccessDenied},
    {"403", Kind::AccessDenied},
    {"gated", Kind::AccessDenied},
}};

// Uses the enum value as the index, so the rows of kKinds must stand in the order in which Kind
// declares its values. A kind inserted into one and not at the same place in the other would give
// wrong codes and messages.
const KindText& kind_text(Kind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

// A text with the prefix never reaches the fragment search, so words inside a payload, such as a
// path containing "network", cannot change its kind.
SetupFailure classify_setup_failure(std::string_view text) {
  if (text.starts_with(kSetupFailurePrefix)) {
    const std::string_view rest = text.substr(kSetupFailurePrefix.size());
    // These two match by their beginning, and whatever follows the colon becomes the payload:
    // "auto-tag-error:python_unsupported:3.8" gives PythonUnsupported with "3.8". The payload may
    // be empty.
    for (Kind kind : {Kind::PythonUnsupported, Kind::WorkerMissing}) {
      const std::string_view code = kind_text(kind).code;
      if (rest.starts_with(code)) return {kind, std::string(rest.substr(code.size()))};
    }
    // The remaining codes must match to the last character. Generic needs no comparison because
    // the fall-through below gives the same answer.
    for (const KindText& entry : kKinds) {
      if (entry.kind != Kind::Generic && !entry.code.ends_with(':') && rest == entry.code) return {entry.kind, {}};
    }
    return {Kind::Generic, {}};
  }
  // The fragments are stored in lower case, so the text has to be lowered first. List order beats
  // position in the text: "403: connection closed" is Network, since "connection" comes before
  // "403" in the list.
  const std::string lowered = ascii_lower(text);
  for (const auto& [fragment, kind] : kFragments) {
    if (lowered.find(fragment) != std::string::npos) return {kind, {}};
  }
  return {Kind::Generic, {}};
}

// Turns free text into a code, for example "Disk full" into "auto-tag-error:disk_space"; passing
// that code in again returns it unchanged.
std::string setup_failure_code(std::string_view text) {
  const SetupFailure failure = classify_setup_failure(text);
  std::string code(kSetupFailurePrefix);
  code += kind_text(failure.kind).code;
  code += failure.payload;
  return code;
}

// Only the two payload kinds hand a parameter to their message; a payload of "3.8" is passed as
// "Python 3.8".
LocalText setup_failure_text(std::string_view text) {
  const SetupFailure failure = classify_setup_failure(text);
  MessageParams params;
  if (failure.kind == Kind::PythonUnsupported) params.push_back({"version", "Python " + failure.payload});
  if (failure.kind == Kind::WorkerMissing) params.push_back({"path", failure.payload});
  return LocalText::message(std::string(kind_text(failure.kind).key), std::move(params));
}

std::string setup_failure_message(std::string_view text) { return setup_failure_text(text).shown(); }

}  // namespace torvel
