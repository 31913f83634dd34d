// torvel-invoke --scan: one scan of a root as the library worker runs it, from a terminal, with a
// progress line per written batch and the scan's statistics as the last line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "indexer/scan_model/scan_records.h"

namespace torvel {

// Reads "--scan ROOT [--policy always|once] [--lib DIR]" from argv[at] on (a --lib given earlier
// comes as `lib`), prepares the library as start-up does, and runs one scan of ROOT with the
// enabled formats and the duplicate switch of the options in force. Writes one JSON line per batch
// ({"progress":{"done":N,"total":N,"added":N,"new_media_ids":N}}), then {"stats":{...}} (the
// Stats fields in order) and returns 0; or {"error":"TEXT"} and returns 1. Bad arguments: a line
// on standard error and 2. The policy does after the scan what the library worker does for a root
// of that policy: a once root that was scanned without error leaves the one-time scan journal
// (a journal that cannot be written is named on standard error); an always root's folders would be
// watched, which the tool does not do.
int scan_tool_main(std::optional<std::filesystem::path> lib, int argc, char** argv, int at);

// The statistics as one compact JSON object, fields in the order of Stats and StageTimes.
std::string stats_json(const Stats& stats);

}  // namespace torvel
