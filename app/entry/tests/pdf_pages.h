// Test support for the window tests: the pages of a PDF that the program printed, rendered by
// pdftoppm as grey maps, and the box of their ink.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace torvel::testing {

// A page of a PDF rendered by pdftoppm as a grey map: its size and pixels, row by row.
struct GreyPage {
  int width = 0;
  int height = 0;
  std::string pixels;
  int at(double x, double y) const {
    return static_cast<unsigned char>(
        pixels[static_cast<std::size_t>(static_cast<int>(y * height) * width + static_cast<int>(x * width))]);
  }
};

// The box of a page's pixels darker than `ink`, in pixels (right and bottom past the last).
struct InkBox {
  int left = 0, top = 0, right = 0, bottom = 0;
};
inline InkBox ink_box(const GreyPage& page, int ink) {
  InkBox box{page.width, page.height, 0, 0};
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      if (static_cast<unsigned char>(page.pixels[static_cast<std::size_t>(y) * page.width + x]) >= ink) continue;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x + 1);
      box.bottom = std::max(box.bottom, y + 1);
    }
  }
  return box;
}

// The pages of `pdf` at 20 dpi, in order, rendered into `dir`; none when pdftoppm failed.
inline std::vector<GreyPage> pdf_pages(const std::filesystem::path& pdf, const std::filesystem::path& dir) {
  const std::filesystem::path prefix = dir / (pdf.stem().string() + "-page");
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix.filename().string()))
      std::filesystem::remove(entry.path());
  }
  const std::string command = "pdftoppm -r 20 -gray '" + pdf.string() + "' '" + prefix.string() + "'";
  std::vector<GreyPage> pages;
  if (std::system(command.c_str()) != 0) return pages;
  for (int n = 1;; ++n) {
    std::ifstream in(prefix.string() + "-" + std::to_string(n) + ".pgm", std::ios::binary);
    if (!in) break;
    std::string magic;
    GreyPage page;
    int depth = 0;
    in >> magic >> page.width >> page.height >> depth;
    in.get();
    page.pixels.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (magic != "P5" || page.pixels.size() < static_cast<std::size_t>(page.width) * page.height) break;
    pages.push_back(std::move(page));
  }
  return pages;
}

}  // namespace torvel::testing
