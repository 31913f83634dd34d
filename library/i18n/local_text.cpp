// LocalText's translation at the moment of showing.
#include "library/i18n/local_text.h"

#include <ostream>

namespace torvel {

// Keeps nested texts untranslated until a locale is asked for, then turns each into text in that
// locale and passes it to translate_message with the plain parameters.
LocalText& LocalText::with(std::string name, LocalText value) {
  nested_.push_back(LocalParam{std::move(name), std::move(value)});
  return *this;
}

std::string LocalText::in(std::string_view locale) const {
  if (key_.empty()) return fixed_;
  if (nested_.empty()) return translate_message(locale, key_, params_);
  MessageParams params = params_;
  // The first parameter of a name wins, so a plain one hides a nested one of the same name.
  for (const LocalParam& p : nested_) params.push_back({p.name, p.value.in(locale)});
  return translate_message(locale, key_, params);
}

// Compares the stored parts, not the shown text, so parameters in another order make two texts
// unequal.
bool operator==(const LocalText& a, const LocalText& b) {
  if (a.key_ != b.key_ || a.fixed_ != b.fixed_ || a.params_.size() != b.params_.size() ||
      a.nested_.size() != b.nested_.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.nested_.size(); ++i) {
    if (a.nested_[i].name != b.nested_[i].name || !(a.nested_[i].value == b.nested_[i].value)) return false;
  }
  for (std::size_t i = 0; i < a.params_.size(); ++i) {
    if (a.params_[i].name != b.params_[i].name || a.params_[i].value != b.params_[i].value) return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& out, const LocalText& text) { return out << text.shown(); }

}  // namespace torvel
