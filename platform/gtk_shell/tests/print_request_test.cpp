/*
 * Checks how print and language arguments are read from JSON, how the payload of an ended print is
 * written, and how scripted dialog answers are handed out. The two readers give back either a
 * value or an error. Only the scripted answers hold state: calling next moves on through the list,
 * so the order of the calls matters.
 */
#include "platform/gtk_shell/print_request.h"

#include <gtest/gtest.h>

namespace torvel {
namespace {

using nlohmann::json;

TEST(PrintRequest, ReadsThePaperAndRefusesAnyOther) {
  auto letter = print_paper_from({{"paper", "Letter"}, {"orientation", "landscape"}});
  ASSERT_TRUE(letter.has_value()) << letter.error();
  EXPECT_TRUE(letter->letter);
  EXPECT_TRUE(letter->landscape);
  auto a4 = print_paper_from({{"paper", "A4"}, {"orientation", "portrait"}});
  ASSERT_TRUE(a4.has_value()) << a4.error();
  EXPECT_FALSE(a4->letter);
  EXPECT_FALSE(a4->landscape);
  // Matching is exact, so a lower-case a4 is refused, and missing fields get no default. Numbers
  // where strings belong must give an error, not an exception.
  for (const json& args :
       {json::object(), json{{"paper", "a4"}, {"orientation", "portrait"}},
        json{{"paper", "Legal"}, {"orientation", "portrait"}}, json{{"paper", "A4"}, {"orientation", "sideways"}},
        json{{"paper", 4}, {"orientation", 1}}}) {
    EXPECT_FALSE(print_paper_from(args).has_value()) << args;
  }
}

TEST(PrintRequest, TakesLanguageTagsOnly) {
  auto two = web_languages_from({{"languages", {"ja", "en-US"}}});
  ASSERT_TRUE(two.has_value()) << two.error();
  EXPECT_EQ(*two, (std::vector<std::string>{"ja", "en-US"}));
  // The languages go into every request's Accept-Language header: nothing that could end a line.
  for (const json& args : {json::object(), json{{"languages", json::array()}}, json{{"languages", "ja"}},
                           json{{"languages", {"ja\r\nX-Evil: 1"}}}, json{{"languages", {""}}},
                           json{{"languages", {"ja", 5}}}, json{{"languages", {"ja;q=1"}}}}) {
    // One bad entry refuses the whole list: ja followed by 5 does not come back as ja alone.
    EXPECT_FALSE(web_languages_from(args).has_value()) << args;
  }
}

TEST(PrintRequest, EndedPayloadsCarryTheErrorOfAFailureOnly) {
  EXPECT_EQ(json::parse(print_ended_payload("cancelled")), json({{"outcome", "cancelled"}}));
  EXPECT_EQ(json::parse(print_ended_payload("printed")), json({{"outcome", "printed"}}));
  // Compared after parsing, so spacing and key order are free, but the quotes inside the message
  // must have been escaped.
  EXPECT_EQ(json::parse(print_ended_payload("failed", "no \"space\" left")),
            json({{"outcome", "failed"}, {"error", "no \"space\" left"}}));
}

TEST(PrintRequest, TestAnswersAreTakenInOrderAndTheLastOneStays) {
  TestPrintAnswers none;
  EXPECT_TRUE(none.empty());
  TestPrintAnswers answers("cancel\n/tmp/a.pdf\nLetter landscape /tmp/c d.pdf\n\n/tmp/b.pdf\n");
  ASSERT_FALSE(answers.empty());
  EXPECT_TRUE(answers.next().cancel);
  const TestPrintAnswer defaults = answers.next();
  EXPECT_EQ(defaults.file, "/tmp/a.pdf");
  EXPECT_FALSE(defaults.paper.has_value());
  // Other paper chosen in the dialog.
  const TestPrintAnswer other = answers.next();
  // The path is the rest of the line after the two paper words, so its space survives.
  EXPECT_EQ(other.file, "/tmp/c d.pdf");
  ASSERT_TRUE(other.paper.has_value());
  EXPECT_TRUE(other.paper->letter);
  EXPECT_TRUE(other.paper->landscape);
  // The blank line yields no answer, so the first pass takes the fourth answer and the second,
  // with none left, gets it again.
  for (int i = 0; i < 2; ++i) {
    const TestPrintAnswer last = answers.next();
    EXPECT_FALSE(last.cancel);
    EXPECT_EQ(last.file, "/tmp/b.pdf");
  }
}

}  // namespace
}  // namespace torvel
