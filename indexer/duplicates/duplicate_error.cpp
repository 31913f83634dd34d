/*
 * Builds the DuplicateError values and maps each kind to the message key shown to the user. Makers
 * for stale items funnel through stale_item_error, so they share one kind and one id suffix. The
 * diagnostic text plays no part in choosing the key.
 */
#include "indexer/duplicates/duplicate_error.h"

#include "library/i18n/i18n.h"

namespace torvel {

std::string_view duplicate_error_key(DuplicateErrorKind kind) {
  switch (kind) {
    case DuplicateErrorKind::InvalidSelection: return "duplicates.failure_invalid";
    case DuplicateErrorKind::StaleItem: return "duplicates.failure_stale";
    case DuplicateErrorKind::UnsafePath: return "duplicates.failure_unsafe";
    case DuplicateErrorKind::Sidecar: return "duplicates.failure_sidecar";
    case DuplicateErrorKind::Database: return "duplicates.failure_database";
    // Both leave the switch for the shared fallback below, which also catches a value outside the
    // enumerators.
    case DuplicateErrorKind::Cancelled:
    case DuplicateErrorKind::Io: break;
  }
  return "duplicates.failure_io";
}

std::string duplicate_error_text(DuplicateErrorKind kind) {
  return translate_message(current_locale(), duplicate_error_key(kind));
}

DuplicateError stale_item_error(std::int64_t id, std::string_view text) {
  // With id 42 and the text "gone", the message becomes "gone (id=42)".
  return {std::string(text) + " (id=" + std::to_string(id) + ")", DuplicateErrorKind::StaleItem};
}

DuplicateError duplicate_io_error(const IoError& error) { return {error.text(), DuplicateErrorKind::Io}; }

DuplicateError duplicate_database_error(const DbError& error) {
  return {error.text(), DuplicateErrorKind::Database};
}

DuplicateError duplicate_db_error(const DbError& error) { return duplicate_database_error(error); }

DuplicateError duplicate_cancelled_error() { return {kReviewCancelledText, DuplicateErrorKind::Cancelled}; }

DuplicateError library_item_missing_error(std::int64_t id) {
  // A missing row counts as StaleItem, so the user sees the stale message, not the database one.
  return stale_item_error(id, kLibraryItemMissingText);
}

DuplicateError keeper_missing_error(std::int64_t id) { return stale_item_error(id, kKeeperMissingText); }

}  // namespace torvel
