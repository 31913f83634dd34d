// The frameless main window's title bar in a real X server with a window manager (openbox, which
// the test starts): the first Tab reaches the page, a press on the product name and a pointer move
// drag the window, the buttons minimize and maximize it, and Close runs the orderly shutdown until
// the program exits. The
// pointer is X's own, moved and pressed through XTest; what happened is read back from X.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/entry/tests/window_session.h"
#include "app/tools/tests/child_lines.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

namespace torvel::testing {
namespace {

using nlohmann::json;

int quiet_x_errors(Display*, XErrorEvent*) { return 0; }

// The client window whose WM_WINDOW_ROLE is `role`, searched below the root (a window manager
// puts each client inside a frame of its own).
Window window_with_role(Display* display, Window under, const std::string& role) {
  const Atom role_atom = XInternAtom(display, "WM_WINDOW_ROLE", False);
  XTextProperty text{};
  if (XGetTextProperty(display, under, &text, role_atom) != 0 && text.value != nullptr) {
    const std::string name(reinterpret_cast<const char*>(text.value), text.nitems);
    XFree(text.value);
    if (name == role) return under;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, under, &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count && found == 0; ++i) found = window_with_role(display, children[i], role);
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::pair<int, int> origin_of(Display* display, Window w) {
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return {x, y};
}

std::vector<Atom> atoms_of(Display* display, Window w, const char* property, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> out;
  if (XGetWindowProperty(display, w, XInternAtom(display, property, False), 0, 64, False, type, &actual, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<Atom>(values[i]));
    }
    XFree(data);
  }
  return out;
}

bool iconic(Display* display, Window w) {
  const Atom wm_state = XInternAtom(display, "WM_STATE", False);
  const auto state = atoms_of(display, w, "WM_STATE", wm_state);
  return !state.empty() && state[0] == IconicState;
}

bool maximized(Display* display, Window w) {
  const Atom horz = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  for (Atom a : atoms_of(display, w, "_NET_WM_STATE", XA_ATOM)) {
    if (a == horz) return true;
  }
  return false;
}

bool viewable(Display* display, Window w) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, w, &attributes) != 0 && attributes.map_state == IsViewable;
}

// Whether no client holds the pointer: a window manager's move keeps it grabbed until it ends.
// A grab of our own that succeeds is let go at once.
bool pointer_free(Display* display) {
  const int answer =
      XGrabPointer(display, DefaultRootWindow(display), False, 0, GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime);
  if (answer != GrabSuccess) return false;
  XUngrabPointer(display, CurrentTime);
  XSync(display, False);
  return true;
}

// The server has taken each faked event in order once XSync returns; the clients read them in
// that order, so no pause is needed between them.
void move_pointer(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
}

void press_key(Display* display, KeySym key) {
  const KeyCode code = XKeysymToKeycode(display, key);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
}

// Whether the keyboard's focus lies in `w` or in a window inside it.
bool holds_focus(Display* display, Window w) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  while (focus != 0 && focus != PointerRoot && focus != DefaultRootWindow(display)) {
    if (focus == w) return true;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    focus = parent;
  }
  return false;
}

void press(Display* display, bool down) {
  XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
  XSync(display, False);
}

class PageReport {
 public:
  explicit PageReport(int fd) : reader_(fd) {}
  // The detail of the nth line saying `what` (from 1), reading on while it has not come.
  std::optional<json> wait(const std::string& what, int nth = 1) {
    for (;;) {
      int count = 0;
      for (const json& line : seen_) {
        if (line["what"] == what && ++count == nth) return line["detail"];
      }
      auto line = reader_.next_line(std::chrono::seconds(180));
      if (!line) return std::nullopt;
      transcript_ += line->substr(0, 300) + "\n";
      const std::size_t at = line->find("torvel-smoke ");
      if (at == std::string::npos) continue;
      json parsed = json::parse(line->substr(at + 13), nullptr, false);
      if (!parsed.is_discarded()) seen_.push_back(std::move(parsed));
    }
  }
  void read_to_end() {
    while (auto line = reader_.next_line(std::chrono::seconds(180))) transcript_ += line->substr(0, 300) + "\n";
  }
  const std::string& transcript() const { return transcript_; }

 private:
  LineReader reader_;
  std::vector<json> seen_;
  std::string transcript_;
};

// Where the window is on the screen and how large, as X has it.
struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Geometry&) const = default;
};

Geometry geometry_of(Display* display, Window w) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, w, &attributes);
  const auto [x, y] = origin_of(display, w);
  return {x, y, attributes.width, attributes.height};
}

std::string text_of(const Geometry& g) {
  return std::to_string(g.width) + "x" + std::to_string(g.height) + " at " + std::to_string(g.x) + "," +
         std::to_string(g.y);
}

// The name of the cursor the pointer shows now ("" for a cursor without one).
std::string cursor_name(Display* display) {
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (image == nullptr) return "";
  std::string name = image->name != nullptr ? image->name : "";
  XFree(image);
  return name;
}

// The test's X server with XTest, a window manager and the program on a new library with the
// title bar's page script: ready() once the page has reported its title bar and the main window
// shows, else failure() says what did not come.
class TitleBarRun {
 public:
  explicit TitleBarRun(const std::string& library_name) { failure_ = start(library_name); }
  ~TitleBarRun() {
    if (child_.pid > 0 && !exited_) {
      kill(child_.pid, SIGKILL);
      waitpid(child_.pid, nullptr, 0);
      close(child_.in);
    }
    wm_.reset();
    if (display != nullptr) XCloseDisplay(display);
  }
  TitleBarRun(const TitleBarRun&) = delete;
  TitleBarRun& operator=(const TitleBarRun&) = delete;

  bool ready() const { return failure_.empty(); }
  std::string failure() const { return failure_ + transcript(); }
  std::string transcript() const { return page ? page->transcript() : std::string(); }

  // The screen point of a place the page reported with its bar. The window buttons keep to the
  // window's right edge, which maximizing moves: a point right of the middle is placed from that
  // edge.
  std::pair<int, int> at(const char* what) const {
    const auto [x, y] = origin_of(display, main);
    const int reported_width = (*bar)["width"].get<int>();
    int from_left = (*bar)[what]["x"].get<int>();
    if (from_left > reported_width / 2) {
      XWindowAttributes attributes{};
      XGetWindowAttributes(display, main, &attributes);
      from_left += attributes.width - reported_width;
    }
    return std::pair<int, int>{x + from_left, y + (*bar)[what]["y"].get<int>()};
  }

  void click(const char* what) const {
    const auto [x, y] = at(what);
    move_pointer(display, x, y);
    press(display, true);
    press(display, false);
  }

  // Maximizes the window with its button and waits until the page has laid itself out at the
  // maximized window's width (before then its Close button is not yet at the window's new edge):
  // that layout's report, or nullopt with the failure recorded.
  std::optional<json> maximize() {
    XWindowAttributes restored_window{};
    XGetWindowAttributes(display, main, &restored_window);
    click("maximize");
    EXPECT_TRUE(becomes([&] { return maximized(display, main); })) << "not maximized";
    XWindowAttributes maximized_window{};
    if (!becomes([&] {
          XGetWindowAttributes(display, main, &maximized_window);
          return maximized_window.width != restored_window.width;
        })) {
      ADD_FAILURE() << "the maximized window kept its width";
      return std::nullopt;
    }
    std::optional<json> resized;
    for (int nth = 1; (resized = page->wait("resized", nth)) && (*resized)["width"] != maximized_window.width;
         ++nth) {
    }
    if (!resized)
      ADD_FAILURE() << "the page never laid itself out at " << maximized_window.width << " px\n" << transcript();
    return resized;
  }

  // Close, at the place the page's layout report `laid_out` gives, runs the orderly shutdown: the
  // overlay shows, then the program ends by itself with status 0.
  void close_at(const json& laid_out) {
    const auto [x, y] = origin_of(display, main);
    move_pointer(display, x + laid_out["close"]["x"].get<int>(), y + laid_out["close"]["y"].get<int>());
    press(display, true);
    press(display, false);
    const bool shut_down = page->wait("shutdown").has_value();
    EXPECT_TRUE(shut_down) << transcript();
    // A program that never began its shutdown would keep the wait below open for good.
    if (!shut_down) kill(child_.pid, SIGKILL);
    page->read_to_end();
    int status = 0;
    waitpid(child_.pid, &status, 0);
    close(child_.in);
    exited_ = true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << transcript();
  }

  Display* display = nullptr;
  std::optional<PageReport> page;
  std::optional<json> bar;
  Window main = 0;

 private:
  // Everything ready() waits for: what did not come, or "".
  std::string start(const std::string& library_name) {
    // The X server resets when its last client leaves (the test before this one): it takes a
    // moment to accept clients again.
    becomes([&] { return (display = XOpenDisplay(nullptr)) != nullptr; });
    if (display == nullptr) return "no X server: run this test under xvfb-run";
    XSetErrorHandler(quiet_x_errors);
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor) ||
        !XFixesQueryExtension(display, &event_base, &error_base)) {
      return "the X server lacks XTest or XFixes";
    }
    wm_.emplace(display);
    if (!wm_->running()) return "openbox did not start";
    // A new library: the page script puts the setup wizard, which covers the title bar, off.
    const std::filesystem::path library = std::filesystem::path(TORVEL_BINARY_DIR) / library_name;
    std::filesystem::remove_all(library);
    std::filesystem::create_directories(library);
    std::vector<std::string> env_text = environment_with(
        {"LUMORA_LIB_DIR=" + library.string(),
         "TORVEL_TEST_PAGE_SCRIPT=" +
             (std::filesystem::path(TORVEL_SOURCE_DIR) / "app/entry/tests/title_bar_page.js").string()},
        {"LUMORA_"});
    std::vector<char*> envp = env_pointers(env_text);
    child_ = spawn_piped(
        {"/bin/sh", "-c", "exec \"$0\" 2>&1", std::string(TORVEL_BINARY_DIR) + "/app/entry/torvel"}, envp.data());
    if (child_.pid <= 0) return "the program did not start";
    page.emplace(child_.out);
    bar = page->wait("bar");
    const bool shown =
        bar &&
        becomes([&] { return (main = window_with_role(display, DefaultRootWindow(display), "main")) != 0; }) &&
        becomes([&] { return viewable(display, main); });
    return shown ? "" : "the main window never showed\n";
  }

  std::optional<WindowManager> wm_;
  PipedChild child_;
  std::string failure_;
  bool exited_ = false;
};

// The window manager answers every request in its own time: each step waits, bounded, until X
// shows the answer before the next one starts. The page sees no release of a press that moved the
// window, so the moves it saw before the window manager took the pointer must start no
// drag-and-drop of its own: that would grab the pointer and swallow the next click.
TEST(DesktopWindow, TitleBarDragsTheWindowAndItsButtonsMinimizeMaximizeAndClose) {
  TitleBarRun run("title-bar-library");
  ASSERT_TRUE(run.ready()) << run.failure();
  Display* display = run.display;
  PageReport& page = *run.page;
  const Window main = run.main;

  // The page has the keyboard from the start: the first Tab the shown window is given reaches it
  // and moves the focus onto a control, with no press or click on the window first.
  ASSERT_TRUE(becomes([&] { return holds_focus(display, main); })) << "the main window never got the keyboard";
  press_key(display, XK_Tab);
  {
    const auto tab = page.wait("tab");
    ASSERT_TRUE(tab) << page.transcript();
    EXPECT_TRUE((*tab)["down"].get<bool>()) << "the page never saw the first Tab's press: " << tab->dump();
    EXPECT_NE((*tab)["focused"], "body") << tab->dump();
  }

  // A click on the product name that has ended before the page asks for the drag moves nothing:
  // the shell refuses it, and the window manager never takes the pointer, whose button is up.
  {
    const auto [x, y] = run.at("name_click");
    move_pointer(display, x, y);
    press(display, true);
    press(display, false);
    const auto answer = page.wait("dragging", 1);
    ASSERT_TRUE(answer) << page.transcript();
    EXPECT_NE(answer->dump().find("no pointer press"), std::string::npos) << answer->dump();
    EXPECT_TRUE(pointer_free(display)) << "the window manager took the pointer after a click";
  }

  // A drag of the product name moves the window by the pointer's way; a second drag brings it
  // back, so the buttons at its right edge stay on the screen. The window manager takes over the
  // pointer some time after the shell's answer: the pointer keeps moving by a pixel until the
  // window follows, and is let go only then, so that the move ends with the release.
  const auto drag = [&](const char* from, int dx, int dy, int nth) -> std::string {
    const auto start = origin_of(display, main);
    const auto [x, y] = run.at(from);
    move_pointer(display, x, y);
    press(display, true);
    if (!page.wait("dragging", nth)) {
      press(display, false);
      return "the shell did not start the drag\n" + page.transcript();
    }
    for (int step = 1; step <= 10; ++step) move_pointer(display, x + dx * step / 10, y + dy * step / 10);
    int nudge = 0;
    const bool followed = becomes([&] {
      move_pointer(display, x + dx + (++nudge % 2), y + dy);
      return origin_of(display, main) != start;
    });
    move_pointer(display, x + dx, y + dy);
    press(display, false);
    if (!followed)
      return "the window stayed at " + std::to_string(start.first) + "," + std::to_string(start.second);
    if (!becomes([&] { return pointer_free(display); })) return "a client kept the pointer";
    const auto end = origin_of(display, main);
    if ((end.first - start.first) * dx <= 0 || (end.second - start.second) * dy <= 0) {
      return "moved the wrong way, to " + std::to_string(end.first) + "," + std::to_string(end.second);
    }
    return "";
  };
  EXPECT_EQ(drag("name", 120, 80, 2), "");
  EXPECT_EQ(drag("name_again", -120, -80, 3), "");

  // Minimize, then back through the window manager; maximize.
  run.click("minimize");
  EXPECT_TRUE(becomes([&] { return iconic(display, main); }))
      << "not minimized; viewable " << viewable(display, main) << ", pointer free " << pointer_free(display);
  XMapRaised(display, main);
  XSync(display, False);
  ASSERT_TRUE(becomes([&] { return !iconic(display, main) && viewable(display, main); })) << "not restored";
  const auto laid_out = run.maximize();
  ASSERT_TRUE(laid_out);
  run.close_at(*laid_out);
  EXPECT_EQ(page.transcript().find("\"what\":\"dragstart\""), std::string::npos) << page.transcript();
}

// The frameless window resizes from a band along its edges, where the pointer shows the resize
// cursors: each drag from an edge or a corner changes the window's size, and its origin where the
// edge is the top or the left, by the pointer's way. The press goes to the window manager, not to
// the page. A maximized window has no such band: a press on its edge reaches the page, and the
// same drag leaves it as it is.
TEST(DesktopWindow, EdgesAndCornersResizeTheRestoredWindowOnly) {
  TitleBarRun run("resize-library");
  ASSERT_TRUE(run.ready()) << run.failure();
  Display* display = run.display;
  PageReport& page = *run.page;
  const Window main = run.main;

  // A point of the window's own pixels, from its fractions across and down (1 is the last pixel).
  const auto point = [&](double across, double down) {
    const Geometry g = geometry_of(display, main);
    return std::pair<int, int>{g.x + static_cast<int>(across * (g.width - 1)),
                               g.y + static_cast<int>(down * (g.height - 1))};
  };
  // The cursor the pointer shows over the point once `done` holds for it. A cursor the page set
  // late is replaced at the next move, so the pointer moves by a pixel inwards and back while it
  // waits.
  const auto cursor_at = [&](double across, double down, const std::function<bool(const std::string&)>& done) {
    const auto [x, y] = point(across, down);
    int nudge = 0;
    std::string seen;
    becomes([&] {
      const int n = ++nudge % 2;
      move_pointer(display, x + (across == 1 ? -n : n), y + (down == 1 ? -n : n));
      return done(seen = cursor_name(display));
    });
    return seen;
  };
  const auto is = [](const char* name) { return [name](const std::string& seen) { return seen == name; }; };
  EXPECT_EQ(cursor_at(1, 1, is("se-resize")), "se-resize");
  EXPECT_EQ(cursor_at(0.5, 0, is("n-resize")), "n-resize");
  EXPECT_EQ(cursor_at(0, 0.5, is("w-resize")), "w-resize");
  EXPECT_EQ(cursor_at(0.5, 0.5, [](const std::string& seen) { return seen.find("resize") == std::string::npos; })
                .find("resize"),
            std::string::npos)
      << "the resize cursor stayed over the page";

  struct Drag {
    const char* from;
    double across, down;  // the press, as fractions of the window (1 is its last pixel)
    int dx, dy;           // the pointer's way
    int left, top;        // which of the origin's coordinates follow the pointer
  };
  const Drag drags[] = {
      {"south-east corner", 1, 1, -200, -120, 0, 0}, {"east edge", 1, 0.5, 100, 40, 0, 0},
      {"south edge", 0.5, 1, -30, 60, 0, 0},         {"north-west corner", 0, 0, 80, 60, 1, 1},
      {"north edge", 0.5, 0, 50, -40, 0, 1},         {"west edge", 0, 0.5, -30, 20, 1, 0},
  };
  for (const Drag& d : drags) {
    SCOPED_TRACE(d.from);
    const Geometry start = geometry_of(display, main);
    const bool sideways = d.across != 0.5;
    const bool upright = d.down != 0.5;
    Geometry wanted = start;
    wanted.x += d.left * d.dx;
    wanted.y += d.top * d.dy;
    wanted.width += sideways ? (d.left != 0 ? -d.dx : d.dx) : 0;
    wanted.height += upright ? (d.top != 0 ? -d.dy : d.dy) : 0;
    const auto [x, y] = point(d.across, d.down);
    move_pointer(display, x, y);
    press(display, true);
    // The window manager takes the pointer some time after the press: the pointer keeps moving by
    // a pixel until the window follows, and is let go at the end of its way only then.
    for (int step = 1; step <= 10; ++step) move_pointer(display, x + d.dx * step / 10, y + d.dy * step / 10);
    int nudge = 0;
    const bool followed = becomes([&] {
      const int n = ++nudge % 2;
      move_pointer(display, x + d.dx + n, y + d.dy + n);
      return geometry_of(display, main) != start;
    });
    move_pointer(display, x + d.dx, y + d.dy);
    press(display, false);
    ASSERT_TRUE(followed) << "the window stayed " << text_of(start) << "\n" << page.transcript();
    ASSERT_TRUE(becomes([&] { return pointer_free(display); })) << "a client kept the pointer";
    Geometry end;
    EXPECT_TRUE(becomes([&] { return (end = geometry_of(display, main)) == wanted; }))
        << "from " << text_of(start) << " to " << text_of(end) << ", not " << text_of(wanted);
  }

  // Maximized, the window's bottom edge is the page's: a press there reaches it, and the drag
  // that resized the restored window changes nothing.
  const auto laid_out = run.maximize();
  ASSERT_TRUE(laid_out);
  const Geometry maximized_at = geometry_of(display, main);
  {
    const auto [x, y] = point(0.5, 1);
    const auto reported = [&](const char* what, int want_y) {
      std::optional<json> seen;
      for (int nth = 1; (seen = page.wait(what, nth)) && (*seen)["y"] != want_y - maximized_at.y; ++nth) {
      }
      return seen.has_value();
    };
    move_pointer(display, x, y);
    press(display, true);
    EXPECT_TRUE(reported("down", y)) << "the page never saw the press on the edge\n" << page.transcript();
    // The shell saw the pointer come before the press it passed on.
    EXPECT_EQ(cursor_name(display).find("resize"), std::string::npos) << cursor_name(display);
    for (int step = 1; step <= 10; ++step) move_pointer(display, x, y - 60 * step / 10);
    press(display, false);
    EXPECT_TRUE(reported("up", y - 60)) << "the page never saw the release\n" << page.transcript();
    EXPECT_TRUE(pointer_free(display));
    EXPECT_EQ(text_of(geometry_of(display, main)), text_of(maximized_at));
  }
  run.close_at(*laid_out);
  // The page saw no press on the restored window's border: only those on Maximize, the maximized
  // window's edge and Close.
  int presses = 0;
  const std::string& seen = page.transcript();
  for (std::size_t at = seen.find("\"what\":\"down\""); at != std::string::npos;
       at = seen.find("\"what\":\"down\"", at + 1)) {
    ++presses;
  }
  EXPECT_EQ(presses, 3) << seen;
}

}  // namespace
}  // namespace torvel::testing
