// What the page tells the desktop shell about its printing and its language, read from the
// arguments of its shell operations, and what the shell tells the page back when a print ends.
//   print_paper {"paper":"A4"|"Letter","orientation":"portrait"|"landscape"}: the paper of the
//     page's next print, which the print dialog opens on.
//   set_languages {"languages":["ja", ...]}: the web view's languages, first the preferred one;
//     they are what the web view formats its own widgets (date inputs) and navigator.language in.
// The event "print-ended" carries {"outcome":"printed"|"cancelled"} or
// {"outcome":"failed","error":TEXT}.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace torvel {

struct PrintPaper {
  bool letter = false;  // A4 otherwise
  bool landscape = false;
};

tl::expected<PrintPaper, std::string> print_paper_from(const nlohmann::json& args);

// Each language a tag of ASCII letters, digits and "-" (at most 35 characters), at least one.
tl::expected<std::vector<std::string>, std::string> web_languages_from(const nlohmann::json& args);

inline constexpr std::string_view kPrintEndedEvent = "print-ended";

// The payload of "print-ended"; `error` only for "failed".
std::string print_ended_payload(std::string_view outcome, std::string_view error = {});

// How a print request is answered in a test run instead of by the user in the print dialog: the
// dialog is cancelled, or printed with its defaults to a PDF file.
struct TestPrintAnswer {
  bool cancel = false;
  std::string file;
};

// The answers from the test's list, one a line ("cancel" or a PDF file's path), taken in order,
// the last one for every further print; none without a test list.
class TestPrintAnswers {
 public:
  explicit TestPrintAnswers(std::string_view lines = {});
  bool empty() const { return answers_.empty(); }
  TestPrintAnswer next();

 private:
  std::vector<TestPrintAnswer> answers_;
  std::size_t at_ = 0;
};

}  // namespace torvel
