/*
 * Checks the JSON arguments of the page's print and language operations and turns them into typed
 * values, and builds the JSON texts that go back to the page. Both readers return an error text
 * instead of throwing when a member is missing or of the wrong type. TestPrintAnswers parses its
 * whole list on construction; after that only its position moves, one step for each next().
 */
#include "platform/gtk_shell/print_request.h"

#include <utility>

namespace torvel {

namespace {

// A missing member and one that is not a string both read as empty. No accepted paper or
// orientation is empty, so the callers' comparisons refuse both cases without a separate check.
std::string text_member(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Checks only length and characters, not the tag's structure: "en-US" passes, while "en_US" and
// "-en" do not.
bool language_tag(const std::string& tag) {
  if (tag.empty() || tag.size() > 35 || tag.front() == '-') return false;
  for (char c : tag) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

tl::expected<PrintPaper, std::string> print_paper_from(const nlohmann::json& args) {
  const std::string paper = text_member(args, "paper");
  const std::string orientation = text_member(args, "orientation");
  if (paper != "A4" && paper != "Letter")
    return tl::make_unexpected("print_paper: unknown paper \"" + paper + "\"");
  if (orientation != "portrait" && orientation != "landscape") {
    return tl::make_unexpected("print_paper: unknown orientation \"" + orientation + "\"");
  }
  return PrintPaper{paper == "Letter", orientation == "landscape"};
}

tl::expected<std::vector<std::string>, std::string> web_languages_from(const nlohmann::json& args) {
  auto it = args.find("languages");
  if (it == args.end() || !it->is_array() || it->empty()) {
    return tl::make_unexpected(std::string("set_languages needs a list \"languages\""));
  }
  std::vector<std::string> languages;
  for (const nlohmann::json& item : *it) {
    // One bad item refuses the whole list, so the caller never gets a shortened one.
    if (!item.is_string() || !language_tag(item.get<std::string>())) {
      return tl::make_unexpected("set_languages: not a language tag: " + item.dump());
    }
    languages.push_back(item.get<std::string>());
  }
  return languages;
}

std::string print_paper_answer(double width_cm, double height_cm) {
  return nlohmann::json({{"cancelled", false}, {"width_cm", width_cm}, {"height_cm", height_cm}}).dump();
}

std::string print_ended_payload(std::string_view outcome, std::string_view error) {
  nlohmann::json payload = {{"outcome", outcome}};
  if (outcome == "failed") payload["error"] = error;
  // With the default handler dump() throws on text that is not valid UTF-8; here such bytes of the
  // error become U+FFFD.
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TestPrintAnswers::TestPrintAnswers(std::string_view lines) {
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    // npos + 1 would wrap to 0 and yield the same text again without end, so the last line empties
    // the view explicitly.
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    if (line.empty()) continue;
    if (line == "cancel") {
      answers_.push_back(TestPrintAnswer{true, {}, std::nullopt});
      continue;
    }
    TestPrintAnswer answer{false, std::string(line), std::nullopt};
    // "A4 landscape /tmp/a.pdf" gives the file "/tmp/a.pdf" and PrintPaper{false, true}. A line
    // lacking either word stays whole as the file's path.
    for (const auto& [name, letter] : {std::pair<std::string_view, bool>{"A4 ", false}, {"Letter ", true}}) {
      if (!line.starts_with(name)) continue;
      const std::string_view rest = line.substr(name.size());
      for (const auto& [turn, landscape] :
           {std::pair<std::string_view, bool>{"portrait ", false}, {"landscape ", true}}) {
        if (rest.starts_with(turn))
          answer = {false, std::string(rest.substr(turn.size())), PrintPaper{letter, landscape}};
      }
    }
    answers_.push_back(std::move(answer));
  }
}

TestPrintAnswer TestPrintAnswers::next() {
  if (answers_.empty()) return {};
  const TestPrintAnswer answer = answers_[at_];
  // Stops on the last answer, which then repeats.
  if (at_ + 1 < answers_.size()) ++at_;
  return answer;
}

}  // namespace torvel
