// The configured library roots as the rest of the program sees them: one RootSetting per root, in
// the order of the roots manifest ("roots.json", mirrored in the table `root` of library.db).
// The manifest's reader and writer live with the roots code; this file holds only the records
// and the two stored forms of a policy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvel {

// How a root takes part in the library. Stored in roots.json as "always", "once" and "excluded",
// and in the `policy` column of `root` as 2, 1 and 0.
enum class RootPolicy : std::uint8_t {
  Excluded = 0,  // folders under it are not managed and never scanned
  Once = 1,      // scanned one time, then left alone
  Always = 2,    // scanned and watched
};

struct RootSetting {
  std::string path;  // the root's folder path as text
  RootPolicy policy = RootPolicy::Always;

  friend bool operator==(const RootSetting&, const RootSetting&) = default;
};

// "always", "once" or "excluded".
std::string_view root_policy_text(RootPolicy policy);
// The policy of its manifest text; nullopt for any other text (the match is exact).
std::optional<RootPolicy> root_policy_from_text(std::string_view text);

// 2, 1 or 0.
inline std::int64_t root_policy_db_value(RootPolicy policy) { return static_cast<std::int64_t>(policy); }
// The policy of a stored column value; nullopt for a value other than 0, 1 and 2.
std::optional<RootPolicy> root_policy_from_db_value(std::int64_t value);

}  // namespace torvel
