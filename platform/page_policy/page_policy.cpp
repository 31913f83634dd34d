// Building the pages' content security policy from its text and a shell's extra sources.
#include "platform/page_policy/page_policy.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "page_policy_text.h"

namespace torvel {

namespace {

// Splits a content security policy into an ordered list of directives, adds a shell's sources to
// three of them and joins the list again. Directives keep their order and duplicates, while names
// are lower-cased and empty directives dropped. page_content_policy applies this to the built-in
// text; page_document_type separately tells from a MIME type which files carry the policy.
struct Directive {
  std::string name;     // lower-cased
  std::string sources;  // as written, blanks around cut
};

constexpr std::string_view kBlanks = " \t\r\n\f";

// The result is a view into `text` and lives no longer than it does; text of blanks alone gives an
// empty view.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::vector<Directive> directives_of(std::string_view policy) {
  std::vector<Directive> out;
  while (!policy.empty()) {
    const std::size_t semicolon = policy.find(';');
    const std::string_view text = trimmed(policy.substr(0, semicolon));
    policy = semicolon == std::string_view::npos ? std::string_view() : policy.substr(semicolon + 1);
    if (text.empty()) continue;
    // A directive without sources has no blank; npos then becomes the text's length, so the substr
    // below is valid and the sources come out empty.
    const std::size_t blank = std::min(text.find_first_of(kBlanks), text.size());
    std::string name(text.substr(0, blank));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    out.push_back(Directive{std::move(name), std::string(trimmed(text.substr(blank)))});
  }
  return out;
}

// The first directive of that name is the one in force; later ones are ignored.
Directive* find(std::vector<Directive>& directives, std::string_view name) {
  auto it =
      std::find_if(directives.begin(), directives.end(), [name](const Directive& d) { return d.name == name; });
  return it != directives.end() ? &*it : nullptr;
}

void widen(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& extra) {
  if (extra.empty()) return;
  Directive* directive = find(directives, name);
  if (directive == nullptr) {
    const Directive* fallback = find(directives, "default-src");
    if (fallback == nullptr) return;
    // The fallback's sources are copied before the vector grows. Growing may move the elements, so
    // `fallback` is not used afterwards and `directive` is taken afresh.
    directives.push_back(Directive{std::string(name), fallback->sources});
    directive = &directives.back();
  }
  // 'none' stands alone: it gives way to the sources added.
  if (directive->sources == "'none'") directive->sources.clear();
  for (const std::string& source : extra) {
    if (!directive->sources.empty()) directive->sources += ' ';
    directive->sources += source;
  }
}

}  // namespace

std::string_view page_policy_text() { return trimmed(kPagePolicyFileText); }

std::string widened_page_policy(std::string_view policy, const PagePolicySources& extra) {
  // Directives that are missing are appended in the order of these calls: images, media, connect.
  std::vector<Directive> directives = directives_of(policy);
  widen(directives, "img-src", extra.images);
  widen(directives, "media-src", extra.media);
  widen(directives, "connect-src", extra.connect);
  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    if (!d.sources.empty()) out += " " + d.sources;
  }
  return out;
}

std::string page_content_policy(const PagePolicySources& extra) {
  return widened_page_policy(page_policy_text(), extra);
}

bool page_document_type(std::string_view mime) {
  // Parameters are cut off first: "Text/HTML;charset=utf-8" becomes "Text/HTML", whose 9
  // characters then match without regard to case.
  const std::string_view type = trimmed(mime.substr(0, mime.find(';')));
  // The length test comes first because std::equal reads as many characters of the literal as
  // `type` has.
  return type.size() == 9 && std::equal(type.begin(), type.end(), "text/html", [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace torvel
