// Which media rows the user sees, as SQL over the catalogue. A row is visible when its folder is
// managed and it is no hidden duplicate copy: a copy (`duplicate_of` set) stays visible while it
// carries the user's own work (a star, a rotation, an edit, a tag or an edit history), so that
// nothing the user did disappears behind its original. Statements that use the rule name the
// media row `m`. The grid's listing widens it with reasons of its own (an accepted automatic tag,
// the requested item); the scans and analyses that must never take a copy test
// `m.duplicate_of IS NULL` alone, and the statements that reach any managed row test only the
// folder's `managed`.
#pragma once

#include <string>
#include <string_view>

namespace torvel::visible_media {

// True for a media row `m` that is no duplicate copy, or a copy the user's work keeps visible.
inline constexpr const char* kNotHiddenCopy =
    "(m.duplicate_of IS NULL OR m.star!=0 OR m.rotate!=0 OR m.edit IS NOT NULL"
    " OR EXISTS(SELECT 1 FROM tag t WHERE t.media_id=m.id)"
    " OR EXISTS(SELECT 1 FROM edit_history h WHERE h.media_id=m.id))";

// The whole rule for `m` in the folder row named `folder`: "<folder>.managed=1 AND " followed by
// kNotHiddenCopy. `folder` is one of the statement's own aliases, never input.
std::string condition(std::string_view folder);

}  // namespace torvel::visible_media
