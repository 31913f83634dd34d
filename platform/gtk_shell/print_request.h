// What the page tells the desktop shell about its printing and its language, read from the
// arguments of its shell operations, and what the shell tells the page back when a print ends.
//   print_paper {"paper":"A4"|"Letter","orientation":"portrait"|"landscape"}: the paper of the
//     page's next print, which the print dialog opens on. The shell shows the dialog then and
//     answers {"cancelled":true}, or {"cancelled":false,"width_cm":W,"height_cm":H} with the paper
//     chosen in it (its orientation applied); the page's next print prints as chosen there.
//   set_languages {"languages":["ja", ...]}: the web view's languages, first the preferred one;
//     they are what the web view formats its own widgets (date inputs) and navigator.language in.
// The event "print-ended" carries {"outcome":"printed"|"cancelled"} or
// {"outcome":"failed","error":TEXT}.
#pragma once

#include <optional>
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

// The answer to print_paper once the dialog has printed on paper of this size.
std::string print_paper_answer(double width_cm, double height_cm);
inline constexpr std::string_view kPrintCancelledAnswer = R"({"cancelled":true})";

inline constexpr std::string_view kPrintEndedEvent = "print-ended";

// The payload of "print-ended"; `error` only for "failed".
std::string print_ended_payload(std::string_view outcome, std::string_view error = {});

// How the print dialog is answered in a test run instead of by the user: cancelled, or printed to
// a PDF file, on the paper the dialog opened on or on other paper chosen in it.
struct TestPrintAnswer {
  bool cancel = false;
  std::string file;
  std::optional<PrintPaper> paper;  // chosen in the dialog, in place of the one it opened on
};

// The answers from the test's list, one a line ("cancel", a PDF file's path, or the paper chosen,
// "A4" or "Letter", its orientation and the file's path, separated by spaces), taken in order, the
// last one for every further print; none without a test list.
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
