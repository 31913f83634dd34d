// The options store: the whole AppOptions record as one compact JSON document in the single row
// (id 1) of table preferences in options.db, a small SQLite file of its own in the library directory.
//
// Each call opens its own connection and closes it before returning; options.db uses none of the
// library databases' settings, only a busy timeout of 5000 ms. The file does not exist until the
// first successful save.
#pragma once

#include <filesystem>
#include <string_view>

#include "library/core/result.h"
#include "library/options/app_options.h"

namespace torvel {

inline constexpr std::string_view kOptionsFileName = "options.db";

// Reads the record stored at `path` (the full path of options.db), opening it read-only: the file
// is never created or changed, and a loaded record is not written back. No row gives the default
// record. Older documents are brought up to date on the way (the single-root members, the formats
// group from before the per-extension switches), an unknown ui.skin or ui.thumbnail_label is
// replaced by "blue" or "none", and the result is validated. The error is SQLite's message (open,
// missing table, failed statement, a json column that is not text), the JSON reader's, or the
// validation message in the current locale. The start-up caller checks that the file exists first.
// Main thread at start-up.
Result<AppOptions> load_app_options(const std::filesystem::path& path);

// Steps after the row has been read, on its text: parse, carry legacy members over, read, migrate
// the formats group, repair skin and label, validate. Same errors as load_app_options.
Result<AppOptions> app_options_from_stored_json(std::string_view document);

// Validates `options` and writes it as the one row of options.db in `library_dir`, creating the file
// and the table when missing (the directory itself is not created). A rejected record returns the
// validation message and nothing is opened; a database failure rolls the transaction back, so the
// row is either wholly replaced or left as it was, and returns SQLite's message. Takes no lock: the
// callers hold the options lock so that saves never overlap.
Status<> save_app_options(const std::filesystem::path& library_dir, const AppOptions& options);

}  // namespace torvel
