// The one error value of all duplicate code. Its message is a diagnostic (a fixed text, a system
// or database text, or a text with " (id=N)" appended) that is never shown: whoever reports a
// duplicate error to the user shows the localised message key of its kind instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "indexer/files/io_error.h"
#include "library/db/db_error.h"

namespace torvel {

enum class DuplicateErrorKind : std::uint8_t {
  Cancelled = 0,
  InvalidSelection = 1,
  StaleItem = 2,
  UnsafePath = 3,
  Sidecar = 4,
  Database = 5,
  Io = 6,
};

struct DuplicateError {
  std::string message;
  DuplicateErrorKind kind = DuplicateErrorKind::Io;
};

inline constexpr const char* kReviewCancelledText = "検出をキャンセルしました";
inline constexpr const char* kLibraryItemMissingText = "ライブラリ項目がありません";
inline constexpr const char* kKeeperMissingText = "保持項目がありません";
inline constexpr const char* kMovedOrResizedText = "検出時から所在またはサイズが変わりました";
inline constexpr const char* kFileVersionChangedText = "検出時からファイル世代が変わりました";
inline constexpr const char* kUnsafeFileNameText = "ファイル名が不正です";

// "duplicates.failure_io" for Cancelled and Io, "duplicates.failure_invalid", "..._stale",
// "..._unsafe", "..._sidecar", "..._database" for the others.
std::string_view duplicate_error_key(DuplicateErrorKind kind);
// The key's text in the process-wide locale.
std::string duplicate_error_text(DuplicateErrorKind kind);

// `text` + " (id=" + id + ")", kind StaleItem.
DuplicateError stale_item_error(std::int64_t id, std::string_view text);
DuplicateError duplicate_io_error(const IoError& error);
// A database error of a statement (its text), kind Database.
DuplicateError duplicate_database_error(const DbError& error);
// A DbError of an open or a lock (its text), kind Database.
DuplicateError duplicate_db_error(const DbError& error);
DuplicateError duplicate_cancelled_error();
DuplicateError library_item_missing_error(std::int64_t id);
DuplicateError keeper_missing_error(std::int64_t id);

}  // namespace torvel
