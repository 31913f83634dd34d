// The stored forms of RootPolicy.
#include "library/catalog/root_setting.h"

namespace torvel {

// Translates a policy to its manifest text and back and a stored number to a policy, leaving it to
// the caller to decide what an unknown text or number means.
std::string_view root_policy_text(RootPolicy policy) {
  switch (policy) {
    case RootPolicy::Always: return "always";
    case RootPolicy::Once: return "once";
    case RootPolicy::Excluded: return "excluded";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast.
  return "always";
}

std::optional<RootPolicy> root_policy_from_text(std::string_view text) {
  if (text == "always") return RootPolicy::Always;
  if (text == "once") return RootPolicy::Once;
  if (text == "excluded") return RootPolicy::Excluded;
  return std::nullopt;
}

std::optional<RootPolicy> root_policy_from_db_value(std::int64_t value) {
  switch (value) {
    case 2: return RootPolicy::Always;
    case 1: return RootPolicy::Once;
    case 0: return RootPolicy::Excluded;
    default: return std::nullopt;
  }
}

}  // namespace torvel
