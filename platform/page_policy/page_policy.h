// The content security policy of the program's pages, which every shell sends with the page
// documents it serves. Its text is kept in ui/content-policy.txt, which the page tests' servers
// send too, so a page change that the policy would block fails those tests: everything the page
// loads comes from its own origin, and its own scripts alone run. A shell whose page loads
// pictures or media from other addresses (the desktop window's custom schemes and its loopback
// media address) widens the policy for those loads only, and for the scripts' fetches of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvel {

// The sources a shell adds for its page's images (img-src), media elements (media-src) and the
// scripts' own fetches (connect-src), as CSP source expressions ("thumb:", "http://127.0.0.1:40123").
struct PagePolicySources {
  std::vector<std::string> images;
  std::vector<std::string> media;
  std::vector<std::string> connect;
};

// The text of ui/content-policy.txt, as built into the program.
std::string_view page_policy_text();

// `policy` with `extra` added: to the image, media or connect directive when it names one, else to a new
// one that starts from default-src's sources, which it would otherwise fall back to. A policy
// without default-src restricts those loads nowhere and is returned as it is.
std::string widened_page_policy(std::string_view policy, const PagePolicySources& extra);

// The policy sent with the program's pages: page_policy_text() widened by `extra`.
std::string page_content_policy(const PagePolicySources& extra = {});

// Whether a file of type `mime` is a page document, which the policy is sent with.
bool page_document_type(std::string_view mime);

}  // namespace torvel
