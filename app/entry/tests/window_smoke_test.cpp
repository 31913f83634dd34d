// The desktop window end to end: the real torvel program on a fresh library, in an X server of its
// own (the test runs under xvfb-run), with the page script smoke_page.js reporting from inside
// its pages. The X server shows which windows are mapped; the pages' lines show what the bridge
// answered and which events arrived. With an H.264 encoder in ffmpeg the test also makes a photo
// and a clip in a folder the program starts with as a root, and the page loads both by the
// addresses it gives them: the thumbnail by its custom scheme, the clip by the shell's loopback
// address for the media scheme, since WebKitGTK's media player takes no custom scheme. Both
// pages keep to their window's content policy: the only violations are the one refused load
// each page makes on purpose, which shows that the policy is in force. The program runs with no
// sound server at all, and the viewer plays the clip to its end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/entry/tests/page_lines.h"
#include "app/entry/tests/pdf_pages.h"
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

// A window can be destroyed between listing the tree and asking for its properties; Xlib's own
// handler would end the test for that. Every such request simply finds nothing.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Whether each window, named by its role, is mapped and viewable now; with `viewable`, also the X
// window of each one that is.
std::map<std::string, bool> top_windows(Display* display, std::map<std::string, Window>* viewable = nullptr) {
  std::map<std::string, bool> found;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return found;
  const Atom role_atom = XInternAtom(display, "WM_WINDOW_ROLE", False);
  for (unsigned int i = 0; i < count; ++i) {
    XTextProperty role{};
    if (XGetTextProperty(display, children[i], &role, role_atom) == 0 || role.value == nullptr) continue;
    const std::string name(reinterpret_cast<const char*>(role.value), role.nitems);
    XFree(role.value);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
    found[name] = found[name] || attributes.map_state == IsViewable;
    if (viewable != nullptr && attributes.map_state == IsViewable) (*viewable)[name] = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Polls the X server until `want` holds, for at most 60 s; the windows as last seen.
std::map<std::string, bool> windows_become(Display* display,
                                           const std::function<bool(const std::map<std::string, bool>&)>& want) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::map<std::string, bool> seen = top_windows(display);
  while (!want(seen) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = top_windows(display);
  }
  return seen;
}

// The colour (0xRRGGBB) of the pixel near the window's top left corner, or nothing when it cannot
// be read (the window went meanwhile).
std::optional<unsigned long> corner_colour(Display* display, Window window) {
  XImage* image = XGetImage(display, window, 2, 2, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffffUL;
  XDestroyImage(image);
  return pixel;
}

// Watches the X server from the test's start on a connection of its own, every 20 ms: whether the
// splash window was ever mapped while main was not. Splash shows at once and stays until main is
// revealed (by the page's startup_ready, or by the start-up watchdog 8 s on), so the watch sees it
// however loaded the machine is, even where splash closes before its page has loaded. Each time
// it also reads the splash window's corner, which shows the splash's background colour from its
// first frame on, before and after the page paints; black is a window not drawn yet. The server
// is held while it looks, so that main cannot be mapped over splash between the two.
class SplashWatch {
 public:
  SplashWatch() : thread_([this] { run(); }) {}
  ~SplashWatch() { stop(); }
  // Stops the watch; what it saw stays readable.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool splash_alone() const { return splash_alone_; }
  // Another colour than the background's that the splash window showed, if any.
  std::optional<unsigned long> other_colour() const {
    const unsigned long seen = other_colour_;
    return seen == kNone ? std::nullopt : std::optional<unsigned long>(seen);
  }

 private:
  void run() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    while (!stopping_) {
      XGrabServer(display);
      std::map<std::string, Window> shown;
      const auto w = top_windows(display, &shown);
      const auto mapped = [&w](const char* role) { return w.count(role) && w.at(role); };
      if (mapped("splash") && !mapped("main")) {
        splash_alone_ = true;
        const std::optional<unsigned long> colour = corner_colour(display, shown.at("splash"));
        if (colour && *colour != 0 && *colour != kSplashBackground) other_colour_ = *colour;
      }
      XUngrabServer(display);
      XFlush(display);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(display);
  }
  static constexpr unsigned long kSplashBackground = 0xf8faff;
  static constexpr unsigned long kNone = ~0UL;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> splash_alone_{false};
  std::atomic<unsigned long> other_colour_{kNone};
  std::thread thread_;
};

// Two photos (320x240 and 240x320) and a 3 s 25 fps clip in `folder`; false when ffmpeg failed.
bool make_media(const std::filesystem::path& folder, const std::string& encoder) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string quiet = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i ";
  const std::string photo = quiet + "testsrc=size=320x240 -frames:v 1 '" + (folder / "photo.jpg").string() + "'";
  const std::string photo2 =
      quiet + "smptebars=size=240x320 -frames:v 1 '" + (folder / "photo2.jpg").string() + "'";
  const std::string clip = quiet + "testsrc=duration=3:size=320x240:rate=25 -c:v " + encoder +
                           " -pix_fmt yuv420p '" + (folder / "clip.mp4").string() + "'";
  return std::system(photo.c_str()) == 0 && std::system(photo2.c_str()) == 0 && std::system(clip.c_str()) == 0;
}

// The page script the program runs: smoke_page.js, told first whether the root has media to load,
// and then given the image read-back it checks the thumbnail with and the waits of its checks.
std::filesystem::path page_script(const std::filesystem::path& dir, bool with_media) {
  const std::filesystem::path top(TORVEL_SOURCE_DIR);
  const std::filesystem::path source = top / "app/entry/tests/smoke_page.js";
  if (!with_media) return source;
  std::ifstream readback(top / "ui/tests/shared/image_readback.js");
  std::ifstream until(top / "app/entry/tests/page_until.js");
  std::ifstream in(source);
  const std::filesystem::path written = dir / "window-smoke-page.js";
  std::ofstream(written) << "const smokeMedia = true;\n" << readback.rdbuf() << until.rdbuf() << in.rdbuf();
  return written;
}

TEST(DesktopWindow, RevealsMainCarriesTheBridgeAndEventsAndClosesIntoTheOrderlyShutdown) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "run this test under xvfb-run";
  XSetErrorHandler(ignore_x_errors);
  const std::filesystem::path library = std::filesystem::path(TORVEL_BINARY_DIR) / "window-smoke-library";
  std::filesystem::remove_all(library);
  std::filesystem::create_directories(library);
  const std::filesystem::path media_folder = std::filesystem::path(TORVEL_BINARY_DIR) / "window-smoke-media";
  const std::filesystem::path print_file = std::filesystem::path(TORVEL_BINARY_DIR) / "window-smoke-print.pdf";
  std::filesystem::remove(print_file);
  const std::optional<std::string> encoder = h264_encoder();
  const bool with_media = encoder && make_media(media_folder, *encoder);
  const std::string skipped =
      encoder ? "" : "ffmpeg has no H.264 encoder: the thumbnail and video checks did not run";
  EXPECT_TRUE(!encoder || with_media) << "ffmpeg could not make the photo and the clip";

  const NoSound no_sound(std::filesystem::path(TORVEL_BINARY_DIR) / "window-smoke-runtime");
  std::vector<std::string> set = {"LUMORA_LIB_DIR=" + library.string(), "LUMORA_PERF_THUMB_WORKERS=2",
                                  "TORVEL_TEST_PAGE_SCRIPT=" + page_script(TORVEL_BINARY_DIR, with_media).string(),
                                  "TORVEL_TEST_PRINT_FILE=" + print_file.string()};
  for (std::string& entry : no_sound.environment()) set.push_back(std::move(entry));
  std::vector<std::string> env_text =
      environment_with(std::move(set), {"XDG_RUNTIME_DIR=", "LUMORA_", "PULSE_", "GST_PLUGIN_FEATURE_RANK="});
  std::vector<char*> envp = env_pointers(env_text);
  // WebKit writes the pages' console to standard error: read it with standard output.
  // The scan of the media's root starts with the program, while the pages load.
  std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                      std::string(TORVEL_BINARY_DIR) + "/app/entry/torvel"};
  if (with_media) command.insert(command.end(), {"--add-root", media_folder.string()});
  SplashWatch splash_watch;
  PipedChild child = spawn_piped(command, envp.data());
  ASSERT_GT(child.pid, 0);
  PageLines lines(child.out);

  // Main loads hidden and reaches startup_ready while still hidden, then is shown and splash is
  // gone. On a machine so loaded that the page takes more than 8 s, the start-up watchdog reveals
  // main first (the page then loads or becomes ready already visible), and splash may close before
  // its own page has loaded; the checks of what the page saw hold on the ordinary road only.
  auto main_loaded = lines.wait("/index.html", "loaded");
  ASSERT_TRUE(main_loaded) << lines.transcript();
  auto ready = lines.wait("/index.html", "startup_ready");
  ASSERT_TRUE(ready) << lines.transcript();
  const bool watchdog_revealed = *ready == "visible";
  if (!watchdog_revealed) {
    EXPECT_EQ(*main_loaded, "hidden");
  }
  if (*main_loaded == "hidden") {
    auto visible = lines.wait("/index.html", "visibility");
    ASSERT_TRUE(visible) << lines.transcript();
    EXPECT_EQ(*visible, "visible");
  }
  auto revealed =
      windows_become(display, [](const auto& w) { return w.count("main") && w.at("main") && !w.count("splash"); });
  EXPECT_TRUE(revealed["main"]);
  EXPECT_EQ(revealed.count("splash"), 0u);
  splash_watch.stop();
  EXPECT_TRUE(splash_watch.splash_alone()) << "splash was never shown on its own before main";
  if (auto other = splash_watch.other_colour()) {
    ADD_FAILURE() << "the splash window showed the colour " << std::hex << *other << " instead of f8faff";
  }

  // The splash page may call no operation of the shell, and is not told the media address. Its
  // lines came before main's startup_ready unless the watchdog cut the start short.
  if (!watchdog_revealed || !lines.all("/splash.html", "loaded").empty()) {
    auto splash_base = lines.wait("/splash.html", "splash-media-base");
    ASSERT_TRUE(splash_base) << lines.transcript();
    EXPECT_EQ(*splash_base, "undefined");
  }
  if (!watchdog_revealed) {
    auto splash_op = lines.wait("/splash.html", "splash-op");
    ASSERT_TRUE(splash_op) << lines.transcript();
    EXPECT_EQ(*splash_op, json({{"error", "shell operation minimize is not allowed in window splash"}}));
    // Nor may it load from a picture scheme: its policy refuses the page's probe.
    ASSERT_TRUE(lines.wait("/splash.html", "violation")) << lines.transcript();
  }

  auto answers = lines.wait("/index.html", "answers");
  ASSERT_TRUE(answers) << lines.transcript();
  const json& a = *answers;
  EXPECT_TRUE(a["json"]["ok"].is_object()) << a["json"];
  EXPECT_GT(a["bytes"].value("bytes", 0), 0) << a["bytes"];
  EXPECT_EQ(a["failing"], json({{"error", "Command no_such_command not found"}}));
  EXPECT_EQ(a["malformed"], json({{"error", "bridge message refused: not an object"}}));
  EXPECT_NE(a["oversized"].value("error", "").find("larger than"), std::string::npos) << a["oversized"];
  EXPECT_EQ(a["ungranted"], json({{"error", "shell operation reveal_item_in_dir is not allowed in window main"}}));
  EXPECT_EQ(a["file_url"], json({{"error", "refused URL: file:///etc/passwd"}}));
  EXPECT_TRUE(a["after"]["ok"].is_object()) << a["after"];

  // The photo's thumbnail loads by its scheme address and reads back through a canvas; the clip,
  // from the loopback address, reaches its metadata and seeks.
  if (with_media) {
    auto media = lines.wait("/index.html", "media");
    ASSERT_TRUE(media) << lines.transcript();
    const json& m = *media;
    auto read = [&m](const char* at, auto otherwise) { return m.value(json::json_pointer(at), otherwise); };
    EXPECT_GT(read("/thumb/ok/width", 0), 0) << m;
    EXPECT_TRUE(read("/thumb/ok/lit", false)) << m;
    EXPECT_NEAR(read("/video/ok/duration", 0.0), 3.0, 0.2) << m;
    EXPECT_NEAR(read("/video/ok/at", 0.0), 2.0, 0.1) << m;
    EXPECT_TRUE(read("/video/ok/loopback", false)) << m;
    // The viewer plays the clip from the loopback address to its end.
    EXPECT_NEAR(read("/viewer/ok/duration", 0.0), 3.0, 0.2) << m;
    EXPECT_TRUE(read("/viewer/ok/ended", false)) << m;
    EXPECT_NEAR(read("/viewer/ok/at", 0.0), 3.0, 0.2) << m;
    EXPECT_TRUE(read("/viewer/ok/loopback", false)) << m;
    // The print view printed both photos through WebKit's print operation into the test's file:
    // one A4 page each, white at the edges, the photo at the centre.
    EXPECT_EQ(read("/print/ok/sheets", 0), 2) << m;
    // The run ended with the after-print notification, and the focus went back to the view.
    EXPECT_TRUE(read("/print/ok/afterprint", false)) << m;
    EXPECT_TRUE(read("/print/ok/focused", false)) << m;
    ASSERT_TRUE(lines.saw("[print] printed")) << lines.transcript();
    // Each photo whole (its printed shape is the photo's: 4:3 and 3:4, none of it cut), at the
    // page's centre and at its sheet's size: as large as its box holds (within 5%; the pages are
    // read at 20 dpi); in WebKit's print the viewport is the window, not the paper, so no size of
    // the page may come from it.
    const std::vector<GreyPage> pages = pdf_pages(print_file, TORVEL_BINARY_DIR);
    ASSERT_EQ(pages.size(), 2u) << lines.transcript();
    const json sizes = m.value(json::json_pointer("/print/ok/sizes"), json::array());
    ASSERT_EQ(sizes.size(), 2u) << m;
    std::vector<double> shapes;
    for (std::size_t n = 0; n < pages.size(); ++n) {
      const GreyPage& page = pages[n];
      EXPECT_NEAR(static_cast<double>(page.height) / page.width, 29.7 / 21, 0.03);
      EXPECT_GT(page.at(0.05, 0.05), 245);
      EXPECT_GT(page.at(0.95, 0.95), 245);
      const InkBox ink = ink_box(page, 235);
      ASSERT_GT(ink.right, ink.left) << "a blank page";
      const double cm_x = 21.0 / page.width, cm_y = 29.7 / page.height;
      EXPECT_NEAR((ink.left + ink.right) / 2.0 * cm_x, 10.5, 0.4) << "the photo stands off the page's centre";
      EXPECT_NEAR((ink.top + ink.bottom) / 2.0 * cm_y, 14.85, 0.4) << "the photo stands off the page's centre";
      const double printed_w = (ink.right - ink.left) * cm_x, printed_h = (ink.bottom - ink.top) * cm_y;
      shapes.push_back(printed_h / printed_w);
      // The photo's own shape, 3:4 or 4:3, contained in its box of w x h cm.
      const double shape = shapes.back() < 1 ? 0.75 : 4.0 / 3.0;
      const double box_w = sizes[n][0].get<double>(), box_h = sizes[n][1].get<double>();
      const double want_w = std::min(box_w, box_h / shape);
      EXPECT_NEAR(printed_w, want_w, want_w * 0.05) << "page " << n + 1 << ": the photo's printed width, in cm";
      EXPECT_NEAR(printed_h, want_w * shape, want_w * shape * 0.05)
          << "page " << n + 1 << ": the photo's printed height, in cm";
    }
    std::sort(shapes.begin(), shapes.end());
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_NEAR(shapes[0], 0.75, 0.05) << "the landscape photo, whole";
    EXPECT_NEAR(shapes[1], 4.0 / 3.0, 0.05) << "the portrait photo, whole";
  }

  // The close request runs the orderly shutdown, whose thread's progress events reach the page,
  // and the program ends with 0.
  auto closed = lines.wait("/index.html", "close");
  ASSERT_TRUE(closed) << lines.transcript();
  EXPECT_EQ(*closed, json({{"ok", nullptr}}));
  int status = 0;
  lines.read_to_end();
  waitpid(child.pid, &status, 0);
  close(child.in);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << lines.transcript();
  bool shutdown_seen = false;
  for (const json& event : lines.all("/index.html", "event")) {
    shutdown_seen =
        shutdown_seen || (event["name"] == "shutdown-progress" && event["payload"]["phase"] == "stopping");
  }
  EXPECT_TRUE(shutdown_seen) << lines.transcript();
  // Each page's own refused probe, and nothing else (splash may have closed before its page
  // loaded when the watchdog cut the start short).
  const auto probe_only = [&lines](const std::string& page, const std::string& address, std::size_t at_least) {
    const std::vector<json> seen = lines.all(page, "violation");
    EXPECT_LE(seen.size(), 1u) << page << "\n" << lines.transcript();
    EXPECT_GE(seen.size(), at_least) << page << "\n" << lines.transcript();
    for (const json& v : seen) {
      EXPECT_EQ(v.value("directive", ""), "img-src") << v;
      EXPECT_TRUE(v.value("blocked", "").starts_with(address)) << v;
    }
  };
  probe_only("/splash.html", "thumb:", watchdog_revealed ? 0 : 1);
  probe_only("/index.html", "http://127.0.0.1:9", 1);
  XCloseDisplay(display);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace torvel::testing
