/*
 * Applies a review to library.db and then carries it over to the sidecars. The order is fixed:
 * save lock, connection, catalogue if needed, transaction, sidecar refresh. An error before the
 * commit leaves both stores as they were, while trouble afterwards concerns the sidecars alone.
 * The number of changed rows links the two halves, since it decides whether the refresh runs at
 * all.
 */
#include "app/auto_tags/auto_tag_review.h"

#include "indexer/write_locks/write_locks.h"
#include "indexer/sidecar/auto_tag_sidecars.h"
#include "library/auto_tags/auto_tag_store.h"
#include "library/auto_tags/concept_catalogue.h"
#include "library/core/json_writer.h"
#include "library/db/open.h"
#include "library/db/writer_lock.h"
#include "library/i18n/i18n.h"

namespace torvel {

std::string review_result_json(const ReviewResult& result) {
  JsonWriter w;
  w.begin_object();
  w.key("changed").value(result.changed);
  w.key("warnings").begin_array();
  for (const std::string& warning : result.warnings) w.value(warning);
  w.end_array();
  w.end_object();
  return w.take();
}

Result<ReviewResult> update_auto_tag_statuses(const LibraryPaths& paths, std::span<const std::int64_t> media_ids,
                                              const std::optional<TagStatusChange>& change, bool accept) {
  // The save lock keeps a scan's saving of results and a sidecar import from interleaving with
  // the review, sidecar refresh included.
  auto saving = auto_tag_save_lock().lock();
  if (!saving) return Err(translate_message(current_locale(), "app.auto_tag_save_start_failed"));
  auto conn = open_library_db(paths.library_db);
  if (!conn) return Err(conn.error().text());
  // Stays null for a bulk review, which never reads it. For a single change it is loaded before
  // the transaction opens, so a load failure leaves nothing to roll back.
  const AutoTagCatalogue* catalogue = nullptr;
  if (change) {
    auto loaded = auto_tag_catalogue();
    if (!loaded) return Err(std::move(loaded.error()));
    catalogue = *loaded;
  }

  ReviewResult result;
  {
    auto written = with_library_write(
        *conn, TransactionMode::Deferred,
        [&]() -> Result<std::uint64_t, std::string> {
          if (!change) {
            auto n = review_suggested_auto_tags(*conn, media_ids, accept);
            if (!n) return Err(n.error().text());
            return static_cast<std::uint64_t>(*n);
          }
          std::uint64_t n = 0;
          for (std::int64_t id : media_ids) {
            auto one = set_auto_tag_row_status(*conn, *catalogue, id, change->concept_id, change->status);
            // Returning an error from the body abandons the whole list: if the third item fails,
            // the changes to the first two are rolled back as well.
            if (!one) return Err(one.error().text());
            // Counts the rows that really changed, not the items asked for: three items of which
            // one takes the new status give 1.
            n += *one ? 1 : 0;
          }
          return n;
        },
        [] { return translate_message(current_locale(), "app.database_write_lock_failed"); });
    if (!written) return Err(std::move(written.error()));
    result.changed = *written;
  }
  // With nothing changed the sidecars need no refresh, and the answer is zero with no warnings.
  if (result.changed == 0) return result;

  // The writer lock is released: the refresh opens its own connection, which takes it for the
  // migration step, and a sidecar is never written under it.
  auto failed = write_auto_tag_sidecars(paths, media_ids);
  if (!failed) return Err(failed.error().text());
  // A folder that could not be written does not fail the review: the change is committed, so the
  // caller gets the count together with a warning naming the folder.
  for (const std::string& dir : *failed) {
    result.warnings.push_back(
        translate_message(current_locale(), "app.auto_tag_save_partial_failed", {{"dir", dir}}));
  }
  return result;
}

}  // namespace torvel
