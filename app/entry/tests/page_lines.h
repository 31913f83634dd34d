// Test support for the window tests: the "torvel-smoke {...}" lines the program's pages write
// through their console (a page script the program runs when TORVEL_TEST_PAGE_SCRIPT names it),
// read from the program's output, each JSON object holding the page, what it reports and a detail.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tools/tests/child_lines.h"

namespace torvel::testing {

class PageLines {
 public:
  explicit PageLines(int fd) : reader_(fd) {}
  // The detail of the first line of `page` saying `what`, reading on while it has not come.
  std::optional<nlohmann::json> wait(const std::string& page, const std::string& what) {
    for (;;) {
      for (const nlohmann::json& line : seen_) {
        if (line["page"] == page && line["what"] == what) return line["detail"];
      }
      if (!read_one()) return std::nullopt;
    }
  }
  std::vector<nlohmann::json> all(const std::string& page, const std::string& what) const {
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& line : seen_) {
      if (line["page"] == page && line["what"] == what) out.push_back(line["detail"]);
    }
    return out;
  }
  // Reads until the program's output ends.
  void read_to_end() {
    while (read_one()) {
    }
  }
  // Whether a line holding `text` came, reading on while it has not.
  bool saw(const std::string& text) {
    for (std::size_t i = 0;; ++i) {
      while (i >= reader_.lines.size()) {
        if (!read_one()) return false;
      }
      if (reader_.lines[i].find(text) != std::string::npos) return true;
    }
  }
  std::string transcript() const {
    std::string out;
    for (const std::string& line : reader_.lines) out += line.substr(0, 300) + "\n";
    return out;
  }

 private:
  bool read_one() {
    auto line = reader_.next_line(std::chrono::seconds(180));
    if (!line) return false;
    const std::size_t at = line->find("torvel-smoke ");
    if (at != std::string::npos) {
      nlohmann::json parsed = nlohmann::json::parse(line->substr(at + 13), nullptr, false);
      if (!parsed.is_discarded()) seen_.push_back(std::move(parsed));
    }
    return true;
  }
  LineReader reader_;
  std::vector<nlohmann::json> seen_;
};

}  // namespace torvel::testing
