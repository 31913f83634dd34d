// The one-time scan journal: once-scans.json in the library directory lists the keys (root_key)
// of the once roots whose scan was asked for and has not yet succeeded, so that such a request
// survives a restart. Its written form is compact JSON {"version":1,"roots":[...]} with the keys
// in byte order; with no key pending there is no file at all.
//
// OnceScanJournal is the journal in memory. Its mutex guards `pending` and the file together:
// the file is written only while it is held, and `pending` always equals what the file last got.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "library/core/mutex.h"
#include "library/core/result.h"

namespace torvel {

inline constexpr const char* kJournalVersionText = "unsupported one-time scan journal version";
inline constexpr const char* kJournalLockPoisonedText = "journal lock poisoned";

struct OnceScanJournal {
  std::filesystem::path path;            // <library dir>/once-scans.json
  Mutex<std::set<std::string>> pending;  // the keys the file lists
};

// <dir>/once-scans.json.
std::filesystem::path once_scan_journal_path(const std::filesystem::path& library_dir);

// The keys a journal document lists, each passed through root_key again. Errors: the reader's
// text for malformed content (another kind, a missing or repeated member, trailing characters),
// kJournalVersionText for a version other than 1. Pure.
Result<std::set<std::string>, std::string> parse_once_scan_journal(std::string_view bytes);
// The compact document of `keys`.
std::string serialize_once_scan_journal(const std::set<std::string>& keys);

// The journal file's keys: empty when the file is missing; a read error or a parse error as
// parse_once_scan_journal. Reads only; never writes.
Result<std::set<std::string>, std::string> read_once_scan_journal(const std::filesystem::path& path);

// Writes the file from `keys` (deleting it when `keys` is empty) through once-scans.json.tmp,
// flushed before the rename. On failure the file keeps its previous content; the error is the
// file system's text. The caller holds the journal's mutex (or owns the journal alone).
Status<std::string> write_once_scan_journal(const std::filesystem::path& path, const std::set<std::string>& keys);

// Adds (add) or removes the root's key and writes the file; an add of a key already pending or a
// removal of one not pending writes nothing. A failed write is undone in memory. Errors:
// kJournalLockPoisonedText, the write's text. Takes the journal's mutex.
Status<std::string> update_once_scan_journal(OnceScanJournal& journal, std::string_view root, bool add);

}  // namespace torvel
