// LocalText's translation at the moment of showing.
#include "library/i18n/local_text.h"

#include <ostream>

namespace torvel {

std::string LocalText::in(std::string_view locale) const {
  if (key_.empty()) return fixed_;
  return translate_message(locale, key_, params_);
}

bool operator==(const LocalText& a, const LocalText& b) {
  if (a.key_ != b.key_ || a.fixed_ != b.fixed_ || a.params_.size() != b.params_.size()) return false;
  for (std::size_t i = 0; i < a.params_.size(); ++i) {
    if (a.params_[i].name != b.params_[i].name || a.params_[i].value != b.params_[i].value) return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& out, const LocalText& text) { return out << text.shown(); }

}  // namespace torvel
