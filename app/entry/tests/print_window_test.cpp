// The print view in the real desktop window, in an X server of its own with a window manager
// (openbox, which the test starts): the program runs on a fresh library whose root holds two
// photos, with the page script print_page.js driving the page, and the print dialog answered in
// the user's place through the program's test answers: cancelled, printed with the paper the
// dialog opens on to a PDF file, and failed. A cancelled dialog ends the run (the controls come
// back, with the focus, and a real Escape closes the view); a Letter landscape print gives Letter
// landscape pages with each photo whole at its size and centred, and A4 portrait chosen in the
// dialog lays the sheets out again for it; a failure shows its error on the error line. The web
// view's languages follow the interface language, at the start and when it changes. Pictures of the screen are left in the build folder, to look at.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/entry/tests/page_lines.h"
#include "app/entry/tests/pdf_pages.h"
#include "app/entry/tests/window_session.h"
#include "app/tools/tests/child_lines.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace torvel::testing {
namespace {

using nlohmann::json;

int quiet_x_errors(Display*, XErrorEvent*) { return 0; }

// A picture of the whole screen, for a person to look at; nothing is checked in it.
void screenshot(const std::filesystem::path& file) {
  const char* display = std::getenv("DISPLAY");
  const std::string command = "ffmpeg -hide_banner -loglevel error -y -f x11grab -i '" +
                              std::string(display != nullptr ? display : ":0") + "' -frames:v 1 '" +
                              file.string() + "' </dev/null";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "no screenshot %s\n", file.string().c_str());
}

std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

// The value of a field of pdfinfo's answer, without the spaces that align it.
std::string info_field(const std::string& info, const std::string& name) {
  const std::size_t at = info.find("\n" + name + ":");
  if (at == std::string::npos) return {};
  const std::size_t start = info.find_first_not_of(' ', at + name.size() + 2);
  return info.substr(start, info.find('\n', start) - start);
}

TEST(DesktopWindow, PrintViewEndsCancelledAndFailedRunsAndPrintsOnThePaperChosen) {
  Display* display = nullptr;
  becomes([&] { return (display = XOpenDisplay(nullptr)) != nullptr; });
  ASSERT_NE(display, nullptr) << "run this test under xvfb-run";
  XSetErrorHandler(quiet_x_errors);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  ASSERT_TRUE(XTestQueryExtension(display, &event_base, &error_base, &major, &minor));
  const WindowManager wm(display);
  ASSERT_TRUE(wm.running()) << "openbox did not start";

  const std::filesystem::path dir = std::filesystem::path(TORVEL_BINARY_DIR) / "print-window";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "library");
  std::filesystem::create_directories(dir / "photos");
  // A wide photo (4:3) and a tall one (3:4).
  const std::string quiet = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i ";
  ASSERT_EQ(std::system(
                (quiet + "testsrc=size=320x240 -frames:v 1 '" + (dir / "photos/wide.jpg").string() + "'").c_str()),
            0);
  ASSERT_EQ(
      std::system(
          (quiet + "smptebars=size=240x320 -frames:v 1 '" + (dir / "photos/tall.jpg").string() + "'").c_str()),
      0);
  const std::filesystem::path pdf = dir / "letter-landscape.pdf";
  const std::filesystem::path a4_pdf = dir / "a4-portrait.pdf";
  const std::filesystem::path unwritable = dir / "no-such-folder" / "failed.pdf";

  // The page script, after the waits it uses.
  const std::filesystem::path tests = std::filesystem::path(TORVEL_SOURCE_DIR) / "app/entry/tests";
  const std::filesystem::path script = dir / "print-page.js";
  {
    std::ifstream until(tests / "page_until.js");
    std::ifstream page(tests / "print_page.js");
    std::ofstream(script) << until.rdbuf() << page.rdbuf();
  }
  std::vector<std::string> env_text = environment_with(
      {"LUMORA_LIB_DIR=" + (dir / "library").string(), "TORVEL_TEST_PAGE_SCRIPT=" + script.string(),
       "TORVEL_TEST_PRINT_FILE=cancel\n" + pdf.string() + "\nA4 portrait " + a4_pdf.string() + "\n" +
           unwritable.string()},
      {"LUMORA_"});
  std::vector<char*> envp = env_pointers(env_text);
  PipedChild child =
      spawn_piped({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                   std::string(TORVEL_BINARY_DIR) + "/app/entry/torvel", "--add-root", (dir / "photos").string()},
                  envp.data());
  ASSERT_GT(child.pid, 0);
  // A check that ends the test early still ends the program.
  const std::unique_ptr<PipedChild, void (*)(PipedChild*)> ender(&child, [](PipedChild* c) {
    if (c->pid > 0) kill(c->pid, SIGKILL);
  });
  PageLines lines(child.out);
  const auto line = [&lines](const char* what) { return lines.wait("/index.html", what); };

  // The web view speaks the interface language (Japanese, the new library's) from the start,
  // English while the Options dialog has it chosen, and Japanese again once it is cancelled.
  {
    auto start = line("languages");
    ASSERT_TRUE(start) << lines.transcript();
    screenshot(dir / "date-inputs-ja.png");
    EXPECT_EQ((*start)["language"], "ja") << *start;
    auto changed = line("languages-changed");
    ASSERT_TRUE(changed) << lines.transcript();
    screenshot(dir / "date-inputs-en.png");
    EXPECT_EQ((*changed)["language"], "en") << *changed;
    auto back = line("languages-back");
    ASSERT_TRUE(back) << lines.transcript();
    EXPECT_EQ((*back)["language"], "ja") << *back;
  }

  // A cancelled dialog ends the run: the controls are enabled, the focus is back in the view, no
  // error shows, and Escape, pressed on the real keyboard, closes the view.
  {
    auto cancelled = line("cancelled");
    ASSERT_TRUE(cancelled) << lines.transcript();
    screenshot(dir / "after-cancel.png");
    EXPECT_TRUE((*cancelled)["ended"].get<bool>()) << *cancelled;
    EXPECT_TRUE((*cancelled)["toolbarEnabled"].get<bool>()) << *cancelled;
    EXPECT_TRUE((*cancelled)["focused"].get<bool>()) << *cancelled;
    EXPECT_EQ((*cancelled)["errors"], json::array()) << *cancelled;
    const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
    XTestFakeKeyEvent(display, escape, True, CurrentTime);
    XTestFakeKeyEvent(display, escape, False, CurrentTime);
    XSync(display, False);
    auto closed = line("closed");
    ASSERT_TRUE(closed) << lines.transcript();
    EXPECT_EQ(*closed, true) << "Escape did not close the print view after the cancelled dialog";
  }

  // Printed with the dialog's defaults: Letter landscape pages, one a photo, each photo whole at
  // its size (contained in its box) and at the page's centre. With A4 portrait chosen in the
  // dialog instead, the sheets are laid out again for A4 portrait.
  const auto measure = [&](const char* what, const std::filesystem::path& pdf, double paper_w, double paper_h,
                           const std::string& size_line) {
    SCOPED_TRACE(what);
    auto printed = line(what);
    ASSERT_TRUE(printed) << lines.transcript();
    EXPECT_TRUE((*printed)["ended"].get<bool>()) << *printed;
    EXPECT_EQ((*printed)["errors"], json::array()) << *printed;
    ASSERT_TRUE(lines.saw("[print] printed")) << lines.transcript();
    const std::string info = command_output("pdfinfo '" + pdf.string() + "'");
    EXPECT_EQ(info_field(info, "Pages"), "2") << info;
    EXPECT_EQ(info_field(info, "Page size"), size_line) << info;
    const std::vector<GreyPage> pages = pdf_pages(pdf, dir);
    ASSERT_EQ(pages.size(), 2u) << info;
    const json sizes = (*printed)["sizes"];
    ASSERT_EQ(sizes.size(), 2u) << *printed;
    std::vector<double> shapes;
    for (std::size_t n = 0; n < pages.size(); ++n) {
      const GreyPage& page = pages[n];
      EXPECT_GT(page.at(0.03, 0.03), 245) << "page " << n + 1;
      const InkBox ink = ink_box(page, 235);
      ASSERT_GT(ink.right, ink.left) << "page " << n + 1 << " is blank";
      const double cm_x = paper_w / page.width, cm_y = paper_h / page.height;
      EXPECT_NEAR((ink.left + ink.right) / 2.0 * cm_x, paper_w / 2, 0.4) << "page " << n + 1 << " across";
      EXPECT_NEAR((ink.top + ink.bottom) / 2.0 * cm_y, paper_h / 2, 0.4) << "page " << n + 1 << " down";
      const double printed_w = (ink.right - ink.left) * cm_x, printed_h = (ink.bottom - ink.top) * cm_y;
      const double shape = printed_h < printed_w ? 0.75 : 4.0 / 3.0;
      shapes.push_back(shape);
      const double want_w = std::min(sizes[n][0].get<double>(), sizes[n][1].get<double>() / shape);
      EXPECT_NEAR(printed_w, want_w, want_w * 0.05) << "page " << n + 1 << ": the printed width, in cm";
      EXPECT_NEAR(printed_h, want_w * shape, want_w * shape * 0.05) << "page " << n + 1 << ": the printed height";
    }
    EXPECT_NE(shapes[0], shapes[1]) << "both photos printed with one shape";
    std::fprintf(stderr, "%s%s", info.c_str(), command_output("pdfimages -list '" + pdf.string() + "'").c_str());
  };
  measure("printed", pdf, 27.94, 21.59, "792 x 612 pts (letter)");
  measure("printed-other-paper", a4_pdf, 21.0, 29.7, "595 x 842 pts (A4)");

  // A print that fails ends the run with its error on the error line.
  {
    auto failed = line("failed");
    ASSERT_TRUE(failed) << lines.transcript();
    EXPECT_TRUE((*failed)["ended"].get<bool>()) << *failed;
    ASSERT_EQ((*failed)["errors"].size(), 1u) << *failed;
    const std::string error = (*failed)["errors"][0].get<std::string>();
    EXPECT_TRUE(error.starts_with("印刷できませんでした: ") &&
                error.size() > std::string("印刷できませんでした: ").size())
        << error;
    EXPECT_TRUE(lines.saw("[print] failed: ")) << lines.transcript();
  }

  lines.read_to_end();
  int status = 0;
  waitpid(child.pid, &status, 0);
  child.pid = -1;
  close(child.in);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << lines.transcript();
  EXPECT_TRUE(lines.all("/index.html", "stuck").empty()) << lines.transcript();
  XCloseDisplay(display);
}

}  // namespace
}  // namespace torvel::testing
