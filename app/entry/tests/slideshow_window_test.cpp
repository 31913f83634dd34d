// The slideshow in the desktop window, in an X server of its own (the test runs under xvfb-run):
// the real torvel program on a fresh library whose root holds a clip with sound (1280 x 720,
// H.264 and AAC) and a photo, started once for a portrait window (720 x 1280) and once for a
// landscape one (1280 x 720), which the test gives the main window itself. The page script
// slideshow_page.js turns the clip a quarter in the library and starts the slideshow on both, the
// first show of the run. The clip must stand whole inside the window, centred and turned, play to
// its end and the show move on past it. The photo after it comes from the bytes read ahead while the
// clip played, and its slide time (with its bar) starts only once it has been loaded, decoded and
// shown and a frame showing it has been painted; the time from the move to that frame is printed.
// The window's picture while the clip plays is written to
// build/app/ui_assets/page-output/window-slideshow-turned-clip-{portrait,landscape}.png.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/entry/tests/page_lines.h"
#include "app/entry/tests/window_child.h"
#include "app/entry/tests/window_session.h"
#include "app/tools/tests/child_lines.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace torvel::testing {
namespace {

using nlohmann::json;

int skip_x_errors(Display*, XErrorEvent*) { return 0; }

// The viewable top-level window whose WM_WINDOW_ROLE is `role` (there is no window manager).
std::optional<Window> viewable_window(Display* display, const std::string& role) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return std::nullopt;
  const Atom role_atom = XInternAtom(display, "WM_WINDOW_ROLE", False);
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XTextProperty text{};
    if (XGetTextProperty(display, children[i], &text, role_atom) == 0 || text.value == nullptr) continue;
    const std::string name(reinterpret_cast<const char*>(text.value), text.nitems);
    XFree(text.value);
    XWindowAttributes attributes{};
    if (name == role && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
        attributes.map_state == IsViewable)
      found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Gives `window` the size width x height at the screen's corner, asking again every 500 ms until
// it has it, for at most 60 s (a bound for a stuck program).
bool resize_to(Display* display, Window window, int width, int height) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    XMoveResizeWindow(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.width == width &&
        attributes.height == height)
      return true;
  }
  return false;
}

// Writes the window's picture as a PNG (through a PPM that ffmpeg converts); false when it could
// not be read or written.
bool write_picture(Display* display, Window window, const std::filesystem::path& png) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const std::filesystem::path ppm = png.string() + ".ppm";
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << attributes.width << " " << attributes.height << "\n255\n";
    for (int y = 0; y < attributes.height; ++y) {
      for (int x = 0; x < attributes.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        const char rgb[3] = {static_cast<char>((pixel >> 16) & 0xff), static_cast<char>((pixel >> 8) & 0xff),
                             static_cast<char>(pixel & 0xff)};
        out.write(rgb, 3);
      }
    }
  }
  XDestroyImage(image);
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -y -i '" + ppm.string() + "' '" + png.string() + "'";
  const bool written = std::system(command.c_str()) == 0;
  std::filesystem::remove(ppm);
  return written;
}

// A 3 s 25 fps clip of 1280 x 720 with sound and a 320 x 240 photo in `folder`; false when ffmpeg
// failed.
bool make_clip_and_photo(const std::filesystem::path& folder, const std::string& encoder) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string quiet = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i ";
  const std::string photo = quiet + "testsrc=size=320x240 -frames:v 1 '" + (folder / "photo.jpg").string() + "'";
  const std::string clip = quiet + "testsrc=duration=3:size=1280x720:rate=25 -f lavfi -i sine=duration=3 -c:v " +
                           encoder + " -pix_fmt yuv420p -c:a aac -shortest '" + (folder / "clip.mp4").string() +
                           "'";
  return std::system(photo.c_str()) == 0 && std::system(clip.c_str()) == 0;
}

struct Shape {
  const char* name;
  int width;
  int height;
};

TEST(
    DesktopWindowSlideshow,
    ATurnedClipStandsWholeCentredAndTurnedAndPlaysTheFirstTimeInEitherShapeAndThePhotoAfterItIsDrawnBeforeItsTime) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "run this test under xvfb-run";
  XSetErrorHandler(skip_x_errors);
  const std::optional<std::string> encoder = h264_encoder();
  if (!encoder) {
    XCloseDisplay(display);
    GTEST_SKIP() << "ffmpeg has no H.264 encoder: the slideshow's clip cannot be made";
  }
  const std::filesystem::path binary(TORVEL_BINARY_DIR);
  const std::filesystem::path output = binary / "app/ui_assets/page-output";
  std::filesystem::create_directories(output);
  for (const Shape& shape : {Shape{"portrait", 720, 1280}, Shape{"landscape", 1280, 720}}) {
    SCOPED_TRACE(shape.name);
    const std::filesystem::path library = binary / "window-slideshow-library";
    const std::filesystem::path media = binary / "window-slideshow-media";
    std::filesystem::remove_all(library);
    std::filesystem::create_directories(library);
    ASSERT_TRUE(make_clip_and_photo(media, *encoder)) << "ffmpeg could not make the clip and the photo";
    const std::filesystem::path script = binary / "window-slideshow-page.js";
    {
      std::ifstream in(std::filesystem::path(TORVEL_SOURCE_DIR) / "app/entry/tests/slideshow_page.js");
      std::ofstream(script) << "const slideshowShape = {name: '" << shape.name << "', width: " << shape.width
                            << ", height: " << shape.height << "};\n"
                            << in.rdbuf();
    }
    const NoSound no_sound(binary / "window-slideshow-runtime");
    std::vector<std::string> set = {"LUMORA_LIB_DIR=" + library.string(), "LUMORA_PERF_THUMB_WORKERS=2",
                                    "TORVEL_TEST_PAGE_SCRIPT=" + script.string()};
    for (std::string& entry : no_sound.environment()) set.push_back(std::move(entry));
    std::vector<std::string> env_text =
        environment_with(std::move(set), {"XDG_RUNTIME_DIR=", "LUMORA_", "PULSE_", "GST_PLUGIN_FEATURE_RANK="});
    std::vector<char*> envp = env_pointers(env_text);
    // WebKit writes the pages' console to standard error: read it with standard output.
    PipedChild child = spawn_piped({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                    (binary / "app/entry/torvel").string(), "--add-root", media.string()},
                                   envp.data());
    ASSERT_GT(child.pid, 0);
    // A check that ends the round early still ends the program.
    const std::unique_ptr<PipedChild, void (*)(PipedChild*)> ender(&child, [](PipedChild* c) {
      if (c->pid > 0) kill(c->pid, SIGKILL);
    });
    PageLines lines(child.out);

    std::optional<Window> main;
    ASSERT_TRUE(becomes([&] { return (main = viewable_window(display, "main")).has_value(); }))
        << "main was never shown\n"
        << lines.transcript();
    ASSERT_TRUE(resize_to(display, *main, shape.width, shape.height));

    ASSERT_TRUE(lines.wait("/index.html", "shoot")) << lines.transcript();
    EXPECT_TRUE(write_picture(display, *main,
                              output / ("window-slideshow-turned-clip-" + std::string(shape.name) + ".png")));
    auto done = lines.wait("/index.html", "done");
    ASSERT_TRUE(done) << lines.transcript();
    const json& d = *done;
    ASSERT_FALSE(d.contains("error")) << d;
    EXPECT_EQ(d["window"], json::array({shape.width, shape.height})) << d;
    // Whole, centred and turned: the turned clip's box is 720 x 1280 in shape, inside the window
    // with its centre on the window's, and as large as the window lets it be.
    ASSERT_TRUE(d["rect"].is_array()) << d;
    const double left = d["rect"][0], top = d["rect"][1], right = d["rect"][2], bottom = d["rect"][3];
    EXPECT_GE(left, -1.0) << d["rect"];
    EXPECT_GE(top, -1.0) << d["rect"];
    EXPECT_LE(right, shape.width + 1.0) << d["rect"];
    EXPECT_LE(bottom, shape.height + 1.0) << d["rect"];
    EXPECT_NEAR((left + right) / 2, shape.width / 2.0, 1.5) << d["rect"];
    EXPECT_NEAR((top + bottom) / 2, shape.height / 2.0, 1.5) << d["rect"];
    EXPECT_NEAR((right - left) / (bottom - top), 720.0 / 1280.0, 0.02) << d["rect"];
    EXPECT_NEAR(bottom - top, shape.height, 1.5) << d["rect"];
    // Played to its end, and the show moved on.
    EXPECT_NEAR(d.value("duration", 0.0), 3.0, 0.2) << d;
    EXPECT_GE(d.value("at", 0.0), 1.0) << d;
    EXPECT_TRUE(d.value("ended", false)) << d;
    EXPECT_TRUE(d.value("movedOn", false)) << d;
    // The photo after the clip: from the read-ahead's bytes, and drawn before its slide time starts
    // (a frame begun after it was shown has run its course before the bar's).
    const json photo = d.value("photoAfterClip", json::object());
    const json src = photo.value("src", json());
    EXPECT_TRUE(src.is_string() && src.get<std::string>().rfind("blob:", 0) == 0) << photo;
    const json bar = photo.value("bar", json());
    ASSERT_TRUE(bar.is_object()) << photo;
    EXPECT_TRUE(bar.value("loaded", false)) << photo;
    EXPECT_TRUE(bar.value("decoded", false)) << photo;
    EXPECT_TRUE(bar.value("shown", false)) << photo;
    const json frames = bar.value("framesSinceShown", json());
    EXPECT_TRUE(frames.is_number() && frames.get<int>() >= 1) << photo;
    const json ms = photo.value("ms", json::object());
    std::cout << "[ measure  ] " << shape.name << ": the photo after the clip drawn " << ms.value("drawn", json())
              << " ms after the move (decoded " << ms.value("decoded", json()) << ", shown "
              << ms.value("shown", json()) << ", its bar " << ms.value("bar", json()) << ")\n";

    kill(child.pid, SIGTERM);
    lines.read_to_end();
    int status = 0;
    waitpid(child.pid, &status, 0);
    child.pid = -1;
    close(child.in);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  XCloseDisplay(display);
}

}  // namespace
}  // namespace torvel::testing
