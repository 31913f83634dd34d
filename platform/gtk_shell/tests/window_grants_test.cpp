/*
 * Pins down what each window may do and which addresses are accepted. Grants are looked up by
 * window label, first for shell operations, then for URI schemes, and the scheme grants also shape
 * the content policy of the window's page. Separate checks cover links handed to the outside, the
 * addresses pages may load from, and the splitting of a scheme address into path and query. The
 * functions are called directly with plain strings, so no window or web view is needed.
 */
#include "platform/gtk_shell/scheme_uri.h"
#include "platform/gtk_shell/window_grants.h"
#include "platform/page_policy/page_policy.h"
#include "platform/shell/shell.h"

#include <gtest/gtest.h>

namespace torvel {
namespace {

TEST(WindowGrants, MainMayCallItsOperationsAndSplashNone) {
  const std::vector<std::pair<std::string, ShellOp>> ops = {
      {"minimize", ShellOp::Minimize},
      {"toggle_maximize", ShellOp::ToggleMaximize},
      {"internal_toggle_maximize", ShellOp::InternalToggleMaximize},
      {"is_maximized", ShellOp::IsMaximized},
      {"close", ShellOp::Close},
      {"start_dragging", ShellOp::StartDragging},
      {"pick_folder", ShellOp::PickFolder},
      {"open_url", ShellOp::OpenUrl},
      {"print_paper", ShellOp::PrintPaper},
      {"set_languages", ShellOp::SetLanguages},
  };
  for (const auto& [name, op] : ops) {
    auto granted = granted_shell_op("main", name);
    ASSERT_TRUE(granted.has_value()) << name;
    EXPECT_EQ(*granted, op) << name;
    auto refused = granted_shell_op("splash", name);
    ASSERT_FALSE(refused.has_value()) << name;
    EXPECT_EQ(refused.error(), "shell operation " + name + " is not allowed in window splash");
  }
  // Names the shell does not carry are refused in every window, as are windows it does not know.
  for (const char* name : {"reveal_item_in_dir", "set_title", "Minimize", ""}) {
    // Names are case-sensitive: minimize is granted above, Minimize is not.
    EXPECT_FALSE(granted_shell_op("main", name).has_value()) << name;
  }
  EXPECT_FALSE(granted_shell_op("other", "minimize").has_value());
}

TEST(WindowGrants, ProgramSchemesServeOnlyMainWhileTheAppOriginServesEveryWindow) {
  for (const char* scheme : {"media", "thumb", "face", "print"}) {
    EXPECT_TRUE(scheme_granted("main", scheme)) << scheme;
    EXPECT_FALSE(scheme_granted("splash", scheme)) << scheme;
  }
  EXPECT_TRUE(scheme_granted("splash", "app"));
  EXPECT_TRUE(scheme_granted("main", "app"));
}

TEST(WindowGrants, EachWindowsPolicyAddsTheSchemesItIsGrantedAndTheMediaLoopbackAndLetsMainFetchPrints) {
  // The order counts, because the sources in the expected policy follow it.
  const std::vector<std::string> schemes = {"app", "media", "thumb", "face", "print"};
  const std::string base(page_policy_text());
  // The three lists are the additions to img-src, media-src and connect-src, in that order. The
  // loopback address goes into the first two only, so main may show and play from it but not fetch
  // from it.
  EXPECT_EQ(window_page_policy("main", schemes, "http://127.0.0.1:4321"),
            page_content_policy({{"media:", "thumb:", "face:", "print:", "http://127.0.0.1:4321"},
                                 {"media:", "http://127.0.0.1:4321"},
                                 {"print:"}}));
  // An empty loopback address must leave no trace, not even an empty source.
  EXPECT_EQ(window_page_policy("main", schemes, ""),
            page_content_policy({{"media:", "thumb:", "face:", "print:"}, {"media:"}, {"print:"}}));
  // The splash window loads its own files only; the app origin is every page's 'self'.
  EXPECT_EQ(window_page_policy("splash", schemes, "http://127.0.0.1:4321"), base);
  EXPECT_EQ(window_page_policy("main", {"app"}, ""), base);
  // The comparisons above build their expected text with page_content_policy, so a change there
  // would pass them unseen. This one spells the text out.
  EXPECT_EQ(window_page_policy("main", schemes, "http://127.0.0.1:4321"),
            "default-src 'self'; img-src 'self' data: blob: media: thumb: face: print: http://127.0.0.1:4321; "
            "media-src 'self' media: http://127.0.0.1:4321; connect-src 'self' print:")
      << "the policy text changed: check that this still reads as intended";
}

TEST(WindowGrants, OpenerAllowsExactlyMailtoTelHttpAndHttps) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://www.google.com/search?q=a%26b", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"mailto:someone@example.com", true},
      {"mailto:", true},
      {"tel:+81-3-0000-0000", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"https:example.com", false},
      {"http:/example.com", false},
      {"javascript:alert(1)", false},
      {"app://localhost/index.html", false},
      {" https://example.com", false},
      {"ftp://example.com", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(url_allowed_to_open(url), allowed) << url;
}

TEST(WindowGrants, PagesComeOnlyFromTheAppOrigin) {
  EXPECT_TRUE(app_page_uri("app://localhost/index.html"));
  EXPECT_TRUE(app_page_uri("app://localhost/splash.html"));
  for (const char* uri : {"file:///home/user/photo.jpg", "https://example.com/", "app://evil/index.html",
                          "app://localhost", "thumb://localhost/1", "about:blank", "data:text/html,hi"}) {
    EXPECT_FALSE(app_page_uri(uri)) << uri;
  }
}

TEST(SchemeUri, PassesThePathAndQueryOnUndecoded) {
  struct Case {
    std::string uri;
    std::string path;
    std::string query;
  };
  // %31 stays as it is instead of becoming 1, and a doubled slash is kept. The fragment is cut
  // off, so max=2048#frag gives max=2048, and a bare question mark gives the same empty query as
  // none at all.
  const std::vector<Case> cases = {
      {"thumb://localhost/123", "/123", ""},
      {"thumb://localhost/e123?v=4", "/e123", "v=4"},
      {"thumb://localhost/%31", "/%31", ""},
      {"media://localhost/7?max=2048#frag", "/7", "max=2048"},
      {"print://localhost/9?target=1200&preview=1&l8=0", "/9", "target=1200&preview=1&l8=0"},
      {"thumb://localhost/", "/", ""},
      {"thumb://localhost//12?", "//12", ""},
  };
  for (const Case& c : cases) {
    // Taken from the address itself, so a scheme mismatch cannot be the cause of a failure here.
    const std::string scheme = c.uri.substr(0, c.uri.find(':'));
    auto parsed = parse_scheme_uri(c.uri, scheme);
    ASSERT_TRUE(parsed.has_value()) << c.uri;
    EXPECT_EQ(parsed->path, c.path) << c.uri;
    EXPECT_EQ(parsed->query, c.query) << c.uri;
  }
}

TEST(SchemeUri, RefusesMalformedAndOversizedAddresses) {
  // The number is the HTTP status to answer with: 400 for a malformed address, 414 for one that is
  // too long.
  const std::vector<std::pair<std::string, int>> cases = {
      {"thumb://evil/1", 400},
      {"thumb:/1", 400},
      {"thumb://localhost", 400},
      {"media://localhost/1", 400},  // not the scheme it arrived on
      {"thumb://localhost/1 2", 400},
      {std::string("thumb://localhost/1\n2"), 400},
      {"thumb://localhost/" + std::string(kMaxSchemeUriBytes, '1'), 414},
  };
  for (const auto& [uri, status] : cases) {
    auto parsed = parse_scheme_uri(uri, "thumb");
    // Cut to 40 characters so that a failure does not print the oversized address in full.
    ASSERT_FALSE(parsed.has_value()) << uri.substr(0, 40);
    EXPECT_EQ(parsed.error(), status) << uri.substr(0, 40);
  }
  const std::string longest = "thumb://localhost/" + std::string(kMaxSchemeUriBytes - 18, '1');
  EXPECT_TRUE(parse_scheme_uri(longest, "thumb").has_value());
}

}  // namespace
}  // namespace torvel
