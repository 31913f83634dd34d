// Test support: HEIC files whose primary image is a grid of HEVC tiles, as phones write them, made
// by heif_grid.py (the writer the benchmarks use too) from a picture the test chooses. Files are
// kept under the build folder by name and options, written under a temporary name and renamed,
// so tests running at once never see half a file.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "indexer/imaging/image_types.h"

namespace torvel::testing {

// A picture with detail everywhere: gradients crossed with a checker of 8-pixel cells, so a tile
// pasted at the wrong place or turned the wrong way shows.
inline Rgb8Image grid_test_picture(std::uint32_t width, std::uint32_t height) {
  Rgb8Image image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 3];
      const bool cell = ((x / 8) + (y / 8)) % 2 == 0;
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, width - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, height - 1));
      p[2] = cell ? 220 : 30;
    }
  }
  return image;
}

inline std::string shell_quoted(const std::filesystem::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A grid HEIC of `picture` named `name` under the build folder, with heif_grid.py's `options`
// ("--tile 64 --thumbnail 64", ...); made when missing. An empty path (and a test failure) when
// the writer fails.
inline std::filesystem::path heif_grid_file(const std::string& name, const Rgb8Image& picture,
                                            const std::string& options) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(TORVEL_BINARY_DIR) / "test-media" / "heif";
  const fs::path target = dir / name;
  if (fs::exists(target)) return target;
  fs::create_directories(dir);
  const std::string stem = std::to_string(::getpid()) + "-" + name;
  const fs::path source = dir / (stem + ".ppm");
  {
    std::ofstream out(source, std::ios::binary);
    out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(picture.pixels.data()),
              static_cast<std::streamsize>(picture.pixels.size()));
  }
  const fs::path temp = dir / (stem + ".heic");
  const std::string command = "python3 " +
                              shell_quoted(fs::path(TORVEL_SOURCE_DIR) / "indexer/imaging/tests/heif_grid.py") +
                              " " + shell_quoted(source) + " " + shell_quoted(temp) + " " + options;
  const int status = std::system(command.c_str());
  fs::remove(source);
  if (status != 0) {
    ADD_FAILURE() << "heif_grid.py failed: " << command;
    return {};
  }
  fs::rename(temp, target);
  return target;
}

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace torvel::testing
