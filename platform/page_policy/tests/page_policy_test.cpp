// The pages' content policy: its built-in text, how a shell widens it, which files carry it.
#include "platform/page_policy/page_policy.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace torvel {
namespace {

TEST(PagePolicy, TheBuiltInTextIsTheFileThePageTestsSend) {
  std::ifstream in(std::string(TORVEL_SOURCE_DIR) + "/ui/content-policy.txt");
  std::stringstream file;
  file << in.rdbuf();
  std::string text = file.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  EXPECT_EQ(page_policy_text(), text);
  EXPECT_EQ(page_content_policy(), text);
}

TEST(PagePolicy, ExtraSourcesWidenOnlyTheImageMediaAndConnectDirectives) {
  const PagePolicySources window{{"thumb:", "http://127.0.0.1:5"}, {"media:", "http://127.0.0.1:5"}, {}};
  struct Case {
    const char* policy;
    PagePolicySources extra;
    const char* widened;
  } cases[] = {
      // Absent directives start from default-src's sources, as the page would fall back to them.
      {"default-src 'self'", window,
       "default-src 'self'; img-src 'self' thumb: http://127.0.0.1:5; media-src 'self' media: http://127.0.0.1:5"},
      {"default-src 'self'", {}, "default-src 'self'"},
      {"default-src 'self'", {{"thumb:"}, {}, {}}, "default-src 'self'; img-src 'self' thumb:"},
      {"default-src 'self'; connect-src 'none'", {{}, {}, {"print:"}}, "default-src 'self'; connect-src print:"},
      {"default-src 'self'", {{}, {}, {"print:"}}, "default-src 'self'; connect-src 'self' print:"},
      // A directive of the text keeps its sources and its place; the first of a name is the one in force.
      {"default-src 'self'; IMG-SRC 'self' data:; style-src 'self'; img-src x:",
       {{"thumb:"}, {}, {}},
       "default-src 'self'; img-src 'self' data: thumb:; style-src 'self'; img-src x:"},
      {"default-src 'none'; media-src 'none';",
       {{"thumb:"}, {"media:"}, {}},
       "default-src 'none'; media-src media:; img-src thumb:"},
      // Without default-src those loads are restricted nowhere, and stay so.
      {" style-src 'self' ;; ", window, "style-src 'self'"},
      {"", window, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(widened_page_policy(c.policy, c.extra), c.widened) << c.policy;
}

TEST(PagePolicy, OnlyHtmlDocumentsCarryIt) {
  for (const char* mime : {"text/html", "text/html; charset=utf-8", "Text/HTML;charset=utf-8", " text/html "}) {
    EXPECT_TRUE(page_document_type(mime)) << mime;
  }
  for (const char* mime :
       {"text/javascript; charset=utf-8", "text/css", "image/png", "text/htmlx", "", "application/xhtml"}) {
    EXPECT_FALSE(page_document_type(mime)) << mime;
  }
}

}  // namespace
}  // namespace torvel
