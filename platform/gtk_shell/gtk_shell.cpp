// The desktop shell's windows, bridge, events and schemes over GTK 3 and WebKitGTK 4.1. WebKit's
// signals arrive on the main thread; answers made on other threads travel back through the main
// queue, because neither GTK nor WebKit may be touched from anywhere else.
#include "platform/gtk_shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <future>
#include <utility>

#include "platform/gtk_shell/body_stream.h"
#include "platform/gtk_shell/bridge_message.h"
#include "platform/gtk_shell/bridge_reply.h"
#include "platform/gtk_shell/loopback_scheme_server.h"
#include "platform/gtk_shell/resize_border.h"
#include "platform/gtk_shell/scheme_uri.h"
#include "platform/gtk_shell/window_grants.h"
#include "platform/launcher/launcher.h"
#include "platform/page_policy/page_policy.h"
#include "platform/shell/startup_trace.h"
#include "platform/sysinfo/user_dirs.h"

namespace torvel {

// What the print dialog chose for the page's next print: its settings, naming the printer, and its
// page setup; held until that print starts.
struct PrintChoice {
  GtkPrintSettings* settings;
  GtkPageSetup* setup;
  PrintChoice(GtkPrintSettings* s, GtkPageSetup* p) : settings(s), setup(p) {}
  ~PrintChoice() {
    g_object_unref(settings);
    g_object_unref(setup);
  }
  PrintChoice(const PrintChoice&) = delete;
  PrintChoice& operator=(const PrintChoice&) = delete;
};

// A reference held on a GObject (a cursor), let go with its holder.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using CursorRef = std::unique_ptr<GdkCursor, GObjectUnref>;

struct GtkShell::Window {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWidget* widget = nullptr;  // the GtkWindow; null once destroyed
  WebKitWebView* view = nullptr;
  bool closed = false;  // written under windows_mutex_
  // The button held on the page, which start_dragging moves the window from; a release ends it,
  // so that a click that ended before the page asked moves nothing (the window manager would
  // otherwise take a pointer whose button is up and move the window with it until the next click).
  bool pressed = false;
  guint button = 0;
  gint x_root = 0;
  gint y_root = 0;
  guint32 time = 0;
  std::unique_ptr<PrintChoice> print_choice;  // for the page's next print, once the dialog chose
  // While the pointer is on the resize border: its edge, the resize cursor shown there, and the
  // page's own cursor, which comes back when the pointer leaves the border for the page.
  ResizeEdge border_edge = ResizeEdge::None;
  CursorRef border_cursor;
  CursorRef page_cursor;
};

namespace {

constexpr const char* kStoppedText = "the window shell has stopped";

// Whether `button` (1 to 5) is held down at this moment, as the display server knows it.
bool button_still_held(GtkWidget* widget, guint button) {
  if (button < 1 || button > 5) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr) return false;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  if (pointer == nullptr) return false;
  GdkModifierType state{};
  gdk_device_get_state(pointer, gdk_window, nullptr, &state);
  return (state & (GDK_BUTTON1_MASK << (button - 1))) != 0;
}

// The edge of the window's resize border under a pointer event on the window, or None. The page
// fills the window, so the event's own window lies somewhere inside the toplevel's: its position
// is carried up to the toplevel's, with no request to the display server.
ResizeEdge border_edge_under(GtkWidget* widget, GdkWindow* event_window, double x, double y) {
  GdkWindow* top = gtk_widget_get_window(widget);
  if (top == nullptr || event_window == nullptr) return ResizeEdge::None;
  for (GdkWindow* w = event_window; w != top; w = gdk_window_get_parent(w)) {
    if (w == nullptr) return ResizeEdge::None;
    gdk_window_coords_to_parent(w, x, y, &x, &y);
  }
  const bool fixed = !gtk_window_get_resizable(GTK_WINDOW(widget)) ||
                     (gdk_window_get_state(top) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
  return resize_edge_at(x, y, gdk_window_get_width(top), gdk_window_get_height(top), fixed);
}

GdkWindowEdge gdk_edge(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::SouthEast:
    case ResizeEdge::None: break;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

constexpr const char* kProductName = "Torvel";
// The reverse-domain application identifier, which names the program to the desktop (WM_CLASS).
constexpr const char* kApplicationId = "org.torvel.lumoradesk";

// How a window of the configuration looks; a label of neither kind gets the main window's look.
struct WindowLook {
  std::string page;
  int width = 1400;
  int height = 900;
  bool resizable = true;
  bool centred = false;
  bool in_taskbar = true;
  bool takes_focus = true;
  std::optional<GdkRGBA> background;
};

WindowLook look_of(const std::string& label) {
  WindowLook look;
  look.page = label == "main" ? "/index.html" : "/" + label + ".html";
  if (label == "splash") {
    look.width = 620;
    look.height = 260;
    look.resizable = false;
    look.centred = true;
    look.in_taskbar = false;
    look.takes_focus = false;
    look.background = GdkRGBA{0xf8 / 255.0, 0xfa / 255.0, 0xff / 255.0, 1.0};
  }
  return look;
}

// The window wears its background colour itself, not only its web view: the view draws nothing
// until its web process has painted the page, which comes several hundred milliseconds after the
// window is mapped, and until then the theme's own window colour would show through.
void paint_window_background(GtkWidget* widget, const GdkRGBA& colour) {
  gchar* text = gdk_rgba_to_string(&colour);
  const std::string rule = std::string("window { background-color: ") + text + "; }";
  g_free(text);
  GtkCssProvider* css = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(css);
}

std::string valid_utf8(std::string_view text) {
  if (text.empty()) return {};
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// A reference to a scheme request until it is finished.
using HeldSchemeRequest = std::shared_ptr<WebKitURISchemeRequest>;

HeldSchemeRequest hold(WebKitURISchemeRequest* request) {
  return HeldSchemeRequest(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                           [](WebKitURISchemeRequest* r) { g_object_unref(r); });
}

bool header_text_ok(const std::string& text) {
  return !text.empty() && text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool same_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  const int status = response.status >= 100 && response.status <= 599 ? response.status : 500;
  GInputStream* stream = nullptr;
  gint64 length = 0;
  if (response.body_source) {
    length = static_cast<gint64>(response.body_source->size());
    stream = body_source_stream(std::move(response.body_source));
  } else {
    auto* body = new Bytes(std::move(response.body));
    length = static_cast<gint64>(body->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer owned) { delete static_cast<Bytes*>(owned); }, body);
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    // A header that would break the response's framing is left out rather than sent.
    if (!header_text_ok(name) || value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) continue;
    if (same_folded(name, "content-type")) webkit_uri_scheme_response_set_content_type(answer, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
}

std::optional<std::string> text_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

GtkFileChooserNative* new_folder_chooser(std::string_view title, GtkWidget* parent) {
  const std::string text = valid_utf8(title);
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(text.c_str(), parent != nullptr ? GTK_WINDOW(parent) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // Left alone, GTK's chooser opens on its "Recent" list, which is whatever the process last
  // touched (for a program started from its build tree, that tree).
  if (std::optional<std::string> start = pictures_or_home_folder(process_env_value)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
  }
  return chooser;
}

std::optional<std::string> chosen_folder(GtkFileChooserNative* chooser, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
  if (name == nullptr) return std::nullopt;
  std::string folder(name);
  g_free(name);
  return folder;
}

// A page setup of `paper` without margins: the page's sheets carry their own.
GtkPageSetup* page_setup_of(const std::optional<PrintPaper>& paper, GtkPageSetup* from = nullptr) {
  GtkPageSetup* setup = from != nullptr ? gtk_page_setup_copy(from) : gtk_page_setup_new();
  if (paper) {
    GtkPaperSize* size = gtk_paper_size_new(paper->letter ? GTK_PAPER_NAME_LETTER : GTK_PAPER_NAME_A4);
    gtk_page_setup_set_paper_size(setup, size);
    gtk_paper_size_free(size);
    gtk_page_setup_set_orientation(
        setup, paper->landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
  }
  gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);
  return setup;
}

// Settings that print to the PDF file `file` (a test's print).
GtkPrintSettings* file_print_settings(const std::string& file) {
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri != nullptr ? uri : "");
  g_free(uri);
  return settings;
}

// The answer to print_paper for a dialog that printed on `setup`: its paper, turned as chosen.
std::string chosen_paper_answer(GtkPageSetup* setup) {
  return print_paper_answer(gtk_page_setup_get_paper_width(setup, GTK_UNIT_MM) / 10.0,
                            gtk_page_setup_get_paper_height(setup, GTK_UNIT_MM) / 10.0);
}

// The page function every event runs: the payload travels as a string argument, so no text of
// an event is ever read as script.
constexpr const char* kDispatchBody =
    "if (window.__torvel) window.__torvel.dispatch(name, JSON.parse(payload || 'null'));";

}  // namespace

// One script message waiting for its answer: the reply and the JavaScript context its value is
// made in, both held until the answer is given. Used on the main thread only.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PageReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void send(CommandAnswer answer) {
    auto value = bridge_reply_value(context_, std::move(answer));
    if (value) {
      webkit_script_message_reply_return_value(reply_, *value);
      g_object_unref(*value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, value.error().c_str());
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// WebKit's and GTK's signal handlers, with access to the shell.
struct GtkShellCallbacks {
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    window->shell->close_requested(*window);
    return TRUE;  // the shell destroys the window itself when the close goes ahead
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    window->shell->window_destroyed(*window);
  }

  // The page follows the maximized state through this notice (it asks is_maximized after each).
  static gboolean window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    constexpr auto kSized = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED;
    if ((event->changed_mask & kSized) != 0) (void)window->shell->emit("window-resized", "null");
    return FALSE;
  }

  // The pointer is off the border: the page's cursor comes back.
  static void leave_border(GtkShell::Window& window, GdkWindow* view_window) {
    if (window.border_edge == ResizeEdge::None) return;
    gdk_window_set_cursor(view_window, window.page_cursor.get());
    window.border_edge = ResizeEdge::None;
    window.border_cursor.reset();
    window.page_cursor.reset();
  }

  // A pointer that leaves the window from the border may come back anywhere, where the page's own
  // cursor belongs: it is put back as the pointer leaves.
  static gboolean pointer_left(GtkWidget* view, GdkEventCrossing*, gpointer data) {
    if (GdkWindow* view_window = gtk_widget_get_window(view)) {
      leave_border(*static_cast<GtkShell::Window*>(data), view_window);
    }
    return FALSE;
  }

  // The web view sets its own cursor on its window, from the page, some time after each move it
  // is given. On the border the view is given no move, so the page's cursor is the one it set
  // last: it is kept while the border's shows, and comes back when the pointer leaves the border
  // (one the view set late, over the border's, is taken as the page's at the next move).
  static gboolean pointer_moved(GtkWidget* view, GdkEventMotion* event, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    constexpr auto kButtons =
        GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
    // A press held from the page keeps the page's pointer, over the border too.
    const ResizeEdge edge = (event->state & kButtons) != 0
                                ? ResizeEdge::None
                                : border_edge_under(window->widget, event->window, event->x, event->y);
    GdkWindow* view_window = gtk_widget_get_window(view);
    if (view_window == nullptr) return FALSE;
    if (edge == ResizeEdge::None) {
      leave_border(*window, view_window);
      return FALSE;
    }
    GdkCursor* shown = gdk_window_get_cursor(view_window);
    if (window->border_edge == ResizeEdge::None || shown != window->border_cursor.get()) {
      window->page_cursor.reset(shown != nullptr ? GDK_CURSOR(g_object_ref(shown)) : nullptr);
    }
    if (edge != window->border_edge) {
      window->border_edge = edge;
      window->border_cursor.reset(
          gdk_cursor_new_from_name(gtk_widget_get_display(view), resize_cursor_name(edge)));
    }
    if (shown != window->border_cursor.get()) gdk_window_set_cursor(view_window, window->border_cursor.get());
    return TRUE;
  }

  // A press of the first button on the border resizes the window from that edge, through the
  // desktop's own resize; the page never sees it, nor a double press there.
  static gboolean button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    if (event->button == GDK_BUTTON_PRIMARY) {
      const ResizeEdge edge = border_edge_under(window->widget, event->window, event->x, event->y);
      if (edge != ResizeEdge::None) {
        if (event->type == GDK_BUTTON_PRESS) {
          gtk_window_begin_resize_drag(GTK_WINDOW(window->widget), gdk_edge(edge),
                                       static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                                       static_cast<gint>(event->y_root), event->time);
        }
        return TRUE;
      }
    }
    if (event->type == GDK_BUTTON_PRESS) {
      window->pressed = true;
      window->button = event->button;
      window->x_root = static_cast<gint>(event->x_root);
      window->y_root = static_cast<gint>(event->y_root);
      window->time = event->time;
    }
    return FALSE;
  }

  static gboolean button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    if (window->pressed && event->button == window->button) window->pressed = false;
    return FALSE;
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri == nullptr || !app_page_uri(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // window.print(): prints as the print dialog that the page's print_paper showed chose, on its
  // printer and paper (without margins, since the page's sheets carry their own). A print the page
  // did not announce so shows WebKit's dialog on the system's default paper, which the shell runs
  // itself so that the page hears of its cancelling. A test answers in the dialog's place.
  static gboolean print_requested(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    GtkShell* shell = window->shell;
    const std::unique_ptr<PrintChoice> choice = std::move(window->print_choice);
    GtkPageSetup* setup = page_setup_of(std::nullopt, choice ? choice->setup : nullptr);
    webkit_print_operation_set_page_setup(operation, setup);
    g_object_unref(setup);
    if (choice) webkit_print_operation_set_print_settings(operation, choice->settings);

    // One report a print: "failed" comes before "finished", which a failed print sends too, and
    // a cancelled dialog may send "finished" as well, so that one is heard only once printing
    // has begun.
    struct Watch {
      GtkShell* shell;  // outlives every operation of its windows
      bool ended = false;
    };
    auto* watch = new Watch{shell};
    g_signal_connect_data(
        operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
          auto* w = static_cast<Watch*>(data);
          if (std::exchange(w->ended, true)) return;
          w->shell->print_ended("failed", error != nullptr ? error->message : "unknown error");
        }),
        watch, +[](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, G_CONNECT_DEFAULT);
    const auto hear_finish = [operation, watch] {
      g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer data) {
                         auto* w = static_cast<Watch*>(data);
                         if (!std::exchange(w->ended, true)) w->shell->print_ended("printed");
                       }),
                       watch);
    };
    const auto cancelled = [shell, watch] {
      if (!std::exchange(watch->ended, true)) shell->print_ended("cancelled");
    };

    if (choice) {
      hear_finish();
      webkit_print_operation_print(operation);
      return TRUE;
    }
    if (!shell->test_print_answers_.empty()) {
      const TestPrintAnswer answer = shell->test_print_answers_.next();
      if (answer.cancel) {
        cancelled();
        return TRUE;
      }
      GtkPrintSettings* settings = file_print_settings(answer.file);
      webkit_print_operation_set_print_settings(operation, settings);
      g_object_unref(settings);
      hear_finish();
      webkit_print_operation_print(operation);
      return TRUE;
    }
    const WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(
        operation, window->widget != nullptr ? GTK_WINDOW(window->widget) : nullptr);
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
      cancelled();
    } else {
      hear_finish();
    }
    return TRUE;
  }

  static gboolean script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    auto page = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
    const gchar* page_uri = window->view != nullptr ? webkit_web_view_get_uri(window->view) : nullptr;
    if (page_uri == nullptr || !app_page_uri(page_uri)) {
      page->send(CommandAnswer::failure("bridge message refused: the page is not the program's"));
      return TRUE;
    }
    gchar* json = jsc_value_to_json(value, 0);
    auto call = parse_bridge_message(json != nullptr ? std::string_view(json) : std::string_view());
    g_free(json);
    if (!call) {
      page->send(CommandAnswer::failure(call.error()));
    } else if (auto* invoke = std::get_if<BridgeInvoke>(&*call)) {
      window->shell->invoke(*window, std::move(*invoke), std::move(page));
    } else {
      window->shell->shell_op(*window, std::get<BridgeOp>(*call), std::move(page));
    }
    return TRUE;
  }

  // The start's trace of a window's first frame, before its page may have painted.
  static gboolean first_draw(GtkWidget* widget, cairo_t*, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    trace_startup("window ", window->label, " drawn");
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&GtkShellCallbacks::first_draw), data);
    return FALSE;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<GtkShell::Window*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) trace_startup(window->label, " page committed");
    if (event == WEBKIT_LOAD_FINISHED) trace_startup(window->label, " page loaded");
  }

  static void scheme_request(WebKitURISchemeRequest* raw_request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    HeldSchemeRequest request = hold(raw_request);
    SchemeResponder responder([shell, request](SchemeResponse response) mutable {
      HeldSchemeRequest held = std::move(request);
      shell->post_to_main([held, response = std::move(response)]() mutable {
        finish_scheme_request(held.get(), std::move(response));
      });
    });
    const std::string scheme = webkit_uri_scheme_request_get_scheme(raw_request);
    auto uri = parse_scheme_uri(webkit_uri_scheme_request_get_uri(raw_request), scheme);
    if (!uri) return responder.respond(SchemeResponse{uri.error(), {}, {}});
    const std::string label = shell->label_of(webkit_uri_scheme_request_get_web_view(raw_request));
    if (label.empty() || !scheme_granted(label, scheme)) return responder.respond(SchemeResponse{403, {}, {}});

    SchemeRequest parsed;
    const gchar* method = webkit_uri_scheme_request_get_http_method(raw_request);
    parsed.method = method != nullptr ? method : "GET";
    parsed.path = std::move(uri->path);
    parsed.query = std::move(uri->query);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(raw_request)) {
      SoupMessageHeadersIter it;
      soup_message_headers_iter_init(&it, headers);
      const char* name = nullptr;
      const char* value = nullptr;
      while (soup_message_headers_iter_next(&it, &name, &value)) parsed.headers.emplace_back(name, value);
    }
    if (scheme == kAppScheme) return shell->serve_app_file(std::move(parsed), label, std::move(responder));
    SchemeHandler handler = shell->handler_of(scheme);
    if (!handler) return responder.respond(SchemeResponse{404, {}, {}});
    try {
      handler(std::move(parsed), std::move(responder));
    } catch (...) {
      // The responder went with the request; dropped unanswered, it answers 500.
    }
  }

  // The answer of the print dialog that print_paper showed.
  struct PrintDialogWait {
    GtkShell* shell;
    std::string window;
    std::shared_ptr<PageReply> page;
  };
  static void print_dialog_answered(GtkDialog* dialog, gint response, gpointer data) {
    auto* wait = static_cast<PrintDialogWait*>(data);
    std::string answer(kPrintCancelledAnswer);
    if (response == GTK_RESPONSE_OK) {
      auto* chooser = GTK_PRINT_UNIX_DIALOG(dialog);
      GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(chooser);
      if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(chooser)) {
        gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
      }
      auto choice = std::make_unique<PrintChoice>(
          settings, GTK_PAGE_SETUP(g_object_ref(gtk_print_unix_dialog_get_page_setup(chooser))));
      answer = chosen_paper_answer(choice->setup);
      if (GtkShell::Window* window = wait->shell->window_on_main(wait->window)) {
        window->print_choice = std::move(choice);
      }
    }
    wait->page->send(CommandAnswer::json(std::move(answer)));
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }

  static void folder_picked(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<std::shared_ptr<PageReply>> page(static_cast<std::shared_ptr<PageReply>*>(data));
    (*page)->send(folder_pick_answer(chosen_folder(GTK_FILE_CHOOSER_NATIVE(dialog), response)));
    g_object_unref(dialog);
  }
};

GtkShell::GtkShell(GtkShellOptions options)
    : options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      test_print_answers_(options_.test_print_answers) {}

GtkShell::~GtkShell() {
  media_loopback_.reset();
  queue_.close();
  if (runtime_) runtime_->shutdown();
}

tl::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(GtkShellOptions options) {
  g_set_prgname(kApplicationId);
  g_set_application_name(kProductName);
  if (!gtk_init_check(nullptr, nullptr)) return tl::make_unexpected(std::string("no display could be opened"));
  const std::optional<AppFile> reply_script = options.files ? options.files(kBridgeReplyScriptPath) : std::nullopt;
  if (!reply_script) return tl::make_unexpected(std::string("the page files hold no ") + kBridgeReplyScriptPath);
  std::unique_ptr<GtkShell> shell(new GtkShell(std::move(options)));
  shell->bridge_reply_script_ = std::string(reply_script->bytes);
  return shell;
}

template <class T>
tl::expected<T, std::string> GtkShell::on_main(std::function<tl::expected<T, std::string>()> fn) {
  if (on_main_thread()) return fn();
  auto done = std::make_shared<std::promise<tl::expected<T, std::string>>>();
  std::future<tl::expected<T, std::string>> result = done->get_future();
  // A job dropped unrun (the loop has stopped) breaks the promise.
  if (!queue_.post([done, fn = std::move(fn)] { done->set_value(fn()); }))
    return tl::make_unexpected(std::string(kStoppedText));
  try {
    return result.get();
  } catch (const std::future_error&) {
    return tl::make_unexpected(std::string(kStoppedText));
  }
}

void GtkShell::set_command_handler(CommandHandler handler) {
  std::lock_guard<std::mutex> lock(handler_mutex_);
  command_handler_ = std::move(handler);
}

void GtkShell::register_scheme(std::string name, SchemeHandler handler) {
  {
    std::lock_guard<std::mutex> lock(handler_mutex_);
    for (auto& [known, registered] : schemes_) {
      if (known == name) {
        registered = std::move(handler);
        return;
      }
    }
    schemes_.emplace_back(name, std::move(handler));
  }
  // Before run() the scheme is given to WebKit with the others; after, on the main loop.
  if (running_) post_to_main([this, name] { register_uri_scheme(name); });
}

SchemeHandler GtkShell::handler_of(std::string_view scheme) {
  std::lock_guard<std::mutex> lock(handler_mutex_);
  for (auto& [name, registered] : schemes_) {
    if (name == scheme) return registered;
  }
  return {};
}

void GtkShell::register_uri_scheme(const std::string& name) {
  for (const std::string& given : schemes_given_to_webkit_) {
    if (given == name) return;
  }
  schemes_given_to_webkit_.push_back(name);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, name.c_str(), &GtkShellCallbacks::scheme_request, this, nullptr);
  // Secure, so the app origin may load from it; CORS-enabled, so the page may fetch it and read
  // back canvases drawn from it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

std::vector<std::string> GtkShell::scheme_names() {
  std::lock_guard<std::mutex> lock(handler_mutex_);
  std::vector<std::string> names;
  for (const auto& [name, handler] : schemes_) names.push_back(name);
  return names;
}

void GtkShell::serve_app_file(SchemeRequest request, const std::string& window, SchemeResponder responder) {
  if (request.method != "GET" && request.method != "HEAD") return responder.respond(SchemeResponse{405, {}, {}});
  // The window's policy goes with its page documents; the other files need none.
  std::string policy =
      window_page_policy(window, scheme_names(), media_loopback_ ? media_loopback_->origin() : "");
  // Looked up off the main thread: the first request of a file pays its decompression.
  auto shared = std::make_shared<SchemeResponder>(std::move(responder));
  auto serve = [files = options_.files, path = std::move(request.path), shared, policy = std::move(policy)] {
    std::optional<AppFile> file = files ? files(path) : std::nullopt;
    if (!file) return shared->respond(SchemeResponse{404, {}, {}});
    trace_startup("served ", path);
    SchemeResponse response{
        200, {{"Content-Type", std::string(file->mime)}}, Bytes(file->bytes.begin(), file->bytes.end())};
    if (page_document_type(file->mime)) response.headers.emplace_back("Content-Security-Policy", policy);
    shared->respond(std::move(response));
  };
  if (!runtime().spawn(serve)) serve();
}

void GtkShell::invoke(Window& window, BridgeInvoke call, std::shared_ptr<PageReply> page) {
  auto request = std::make_shared<CommandRequest>();
  request->name = std::move(call.cmd);
  request->payload = std::move(call.args);
  request->window = window.label;
  request->reply = ReplyHandle([this, page = std::move(page)](CommandAnswer answer) mutable {
    // The last reference to the page's reply must go on the main thread too.
    std::shared_ptr<PageReply> held = std::move(page);
    post_to_main([held, answer = std::move(answer)]() mutable { held->send(std::move(answer)); });
  });
  CommandHandler handler;
  {
    std::lock_guard<std::mutex> lock(handler_mutex_);
    handler = command_handler_;
  }
  hand_to_command_handler(handler, *request);
}

void GtkShell::shell_op(Window& window, const BridgeOp& call, std::shared_ptr<PageReply> page) {
  auto op = granted_shell_op(window.label, call.op);
  if (!op) return page->send(CommandAnswer::failure(op.error()));
  GtkWindow* gtk_window = GTK_WINDOW(window.widget);
  switch (*op) {
    case ShellOp::Minimize: gtk_window_iconify(gtk_window); break;
    case ShellOp::ToggleMaximize:
    case ShellOp::InternalToggleMaximize:
      if (gtk_window_is_maximized(gtk_window)) {
        gtk_window_unmaximize(gtk_window);
      } else {
        gtk_window_maximize(gtk_window);
      }
      break;
    case ShellOp::IsMaximized:
      return page->send(CommandAnswer::json(gtk_window_is_maximized(gtk_window) ? "true" : "false"));
    case ShellOp::Close: {
      // Answered first: the close may take the page with it.
      page->send(CommandAnswer::json("null"));
      post_to_main([this, label = window.label] {
        if (Window* target = window_on_main(label)) close_requested(*target);
      });
      return;
    }
    case ShellOp::StartDragging:
      if (auto dragged = window_op_on_main(window.label, WindowOp::StartDrag); !dragged) {
        return page->send(CommandAnswer::failure(dragged.error()));
      }
      break;
    case ShellOp::PickFolder: {
      GtkFileChooserNative* chooser = new_folder_chooser(text_arg(call.args, "title").value_or(""), window.widget);
      g_signal_connect(chooser, "response", G_CALLBACK(&GtkShellCallbacks::folder_picked),
                       new std::shared_ptr<PageReply>(std::move(page)));
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
      return;
    }
    case ShellOp::PrintPaper: {
      auto paper = print_paper_from(call.args);
      if (!paper) return page->send(CommandAnswer::failure(paper.error()));
      window.print_choice.reset();
      if (!test_print_answers_.empty()) {
        const TestPrintAnswer answer = test_print_answers_.next();
        if (answer.cancel) return page->send(CommandAnswer::json(std::string(kPrintCancelledAnswer)));
        window.print_choice = std::make_unique<PrintChoice>(file_print_settings(answer.file),
                                                            page_setup_of(answer.paper ? *answer.paper : *paper));
        return page->send(CommandAnswer::json(chosen_paper_answer(window.print_choice->setup)));
      }
      // The dialog opens on the page's paper, and may choose other paper, which the page then lays
      // its sheets out for.
      GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, gtk_window);
      GtkPageSetup* setup = page_setup_of(*paper);
      gtk_print_unix_dialog_set_page_setup(GTK_PRINT_UNIX_DIALOG(dialog), setup);
      g_object_unref(setup);
      gtk_print_unix_dialog_set_embed_page_setup(GTK_PRINT_UNIX_DIALOG(dialog), TRUE);
      gtk_print_unix_dialog_set_manual_capabilities(
          GTK_PRINT_UNIX_DIALOG(dialog),
          static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES |
                                            GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_REVERSE |
                                            GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_GENERATE_PDF |
                                            GTK_PRINT_CAPABILITY_GENERATE_PS | GTK_PRINT_CAPABILITY_NUMBER_UP |
                                            GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT));
      gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
      g_signal_connect_data(
          dialog, "response", G_CALLBACK(&GtkShellCallbacks::print_dialog_answered),
          new GtkShellCallbacks::PrintDialogWait{this, window.label, std::move(page)},
          +[](gpointer data, GClosure*) { delete static_cast<GtkShellCallbacks::PrintDialogWait*>(data); },
          G_CONNECT_DEFAULT);
      gtk_widget_show(dialog);
      return;
    }
    case ShellOp::SetLanguages: {
      auto languages = web_languages_from(call.args);
      if (!languages) return page->send(CommandAnswer::failure(languages.error()));
      // One context serves every window: the languages are the program's, as the option is.
      std::vector<const gchar*> list;
      for (const std::string& language : *languages) list.push_back(language.c_str());
      list.push_back(nullptr);
      webkit_web_context_set_preferred_languages(webkit_web_context_get_default(), list.data());
      break;
    }
    case ShellOp::OpenUrl: {
      std::optional<std::string> url = text_arg(call.args, "url");
      if (!url) return page->send(CommandAnswer::failure("open_url needs the text \"url\""));
      if (auto opened = open_url(*url); !opened) return page->send(CommandAnswer::failure(opened.error()));
      break;
    }
  }
  page->send(CommandAnswer::json("null"));
}

tl::expected<void, std::string> GtkShell::emit(std::string_view event, std::string json_payload) {
  if (!valid_event_name(event)) return tl::make_unexpected("invalid event name: " + std::string(event));
  if (!g_utf8_validate(json_payload.data(), static_cast<gssize>(json_payload.size()), nullptr)) {
    return tl::make_unexpected("the payload of " + std::string(event) + " is not UTF-8");
  }
  if (!queue_.post([this, name = std::string(event), payload = std::move(json_payload)] {
        deliver_event(name, payload);
      })) {
    return tl::make_unexpected(std::string(kStoppedText));
  }
  return {};
}

void GtkShell::deliver_event(const std::string& name, const std::string& payload) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
  for (auto& [label, window] : windows_) {
    if (window->closed) continue;
    // A page that is not listening, or gone meanwhile, is no failure of the event.
    webkit_web_view_call_async_javascript_function(window->view, kDispatchBody, -1, arguments, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }
  g_variant_unref(arguments);
}

void GtkShell::post_to_main(std::function<void()> fn) { (void)queue_.post(std::move(fn)); }

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

TaskRuntime& GtkShell::runtime() {
  std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<TaskRuntime>(); });
  return *runtime_;
}

bool GtkShell::has_window(std::string_view label) const {
  std::lock_guard<std::mutex> lock(windows_mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && !it->second->closed;
}

std::string GtkShell::label_of(WebKitWebView* view) const {
  for (const auto& [label, window] : windows_) {
    if (!window->closed && window->view == view) return label;
  }
  return {};
}

GtkShell::Window* GtkShell::window_on_main(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->closed) return nullptr;
  return it->second.get();
}

void GtkShell::request_close(std::string label) {
  post_to_main([this, label = std::move(label)] {
    if (Window* window = window_on_main(label)) close_requested(*window);
  });
}

tl::expected<void, std::string> GtkShell::window(std::string_view label, WindowOp op) {
  return on_main<void>([this, label = std::string(label), op] { return window_op_on_main(label, op); });
}

tl::expected<void, std::string> GtkShell::window_op_on_main(std::string_view label, WindowOp op) {
  Window* window = window_on_main(label);
  if (window == nullptr) return tl::make_unexpected("window not found: " + std::string(label));
  GtkWindow* gtk_window = GTK_WINDOW(window->widget);
  switch (op) {
    case WindowOp::Show:
      gtk_widget_show(window->widget);
      trace_startup("window ", window->label, " shown");
      break;
    case WindowOp::Hide: gtk_widget_hide(window->widget); break;
    case WindowOp::Focus:
      gtk_window_present(gtk_window);
      gtk_widget_grab_focus(GTK_WIDGET(window->view));
      break;
    case WindowOp::Close: gtk_widget_destroy(window->widget); break;
    case WindowOp::Minimize: gtk_window_iconify(gtk_window); break;
    case WindowOp::Maximize: gtk_window_maximize(gtk_window); break;
    case WindowOp::Unmaximize: gtk_window_unmaximize(gtk_window); break;
    case WindowOp::StartDrag:
      // The release may still wait in the event queue behind the page's request (a busy machine
      // reads the display's events late): the pointer's state is asked of the display itself.
      if (!window->pressed || !button_still_held(window->widget, window->button)) {
        window->pressed = false;
        return tl::make_unexpected(std::string("no pointer press to drag the window from"));
      }
      gtk_window_begin_move_drag(gtk_window, static_cast<gint>(window->button), window->x_root, window->y_root,
                                 window->time);
      break;
  }
  return {};
}

std::optional<std::string> GtkShell::pick_folder(std::string_view title) {
  auto picked = on_main<std::optional<std::string>>(
      [this, title = std::string(title)]() -> tl::expected<std::optional<std::string>, std::string> {
        Window* main = window_on_main("main");
        GtkFileChooserNative* chooser = new_folder_chooser(title, main != nullptr ? main->widget : nullptr);
        const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
        std::optional<std::string> folder = chosen_folder(chooser, response);
        g_object_unref(chooser);
        return folder;
      });
  return picked ? *picked : std::nullopt;
}

void GtkShell::message_box(std::string_view title, std::string_view text) {
  (void)on_main<void>(
      [this, title = valid_utf8(title), text = valid_utf8(text)]() -> tl::expected<void, std::string> {
        Window* main = window_on_main("main");
        GtkWidget* dialog =
            gtk_message_dialog_new(main != nullptr ? GTK_WINDOW(main->widget) : nullptr, GTK_DIALOG_MODAL,
                                   GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        return {};
      });
}

tl::expected<void, std::string> GtkShell::open_url(std::string_view url) {
  if (auto allowed = check_url_to_open(url); !allowed) return allowed;
  if (auto opened = open_uri_with_shell(url); !opened) {
    return tl::make_unexpected("cannot open " + std::string(url) + ": " + opened.error());
  }
  return {};
}

void GtkShell::create_window(const WindowSpec& wanted) {
  auto window = std::make_unique<Window>();
  window->shell = this;
  window->label = wanted.label;
  const WindowLook look = look_of(wanted.label);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "torvel", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::torvel",
                   G_CALLBACK(&GtkShellCallbacks::script_message), window.get());
  // The page's media elements load from the loopback address; only windows granted the scheme
  // learn it, since it carries the run's secret.
  std::string media_base_script;
  if (media_loopback_ && scheme_granted(wanted.label, kMediaScheme)) {
    media_base_script = "window.__torvelMediaBase = \"" + media_loopback_->base() + "\";";
  }
  // The reply script goes first, before any script of the page (or of a test) can call the bridge.
  for (const char* source :
       {bridge_reply_script_.c_str(), media_base_script.c_str(), options_.test_page_script.c_str()}) {
    if (*source == '\0') continue;
    WebKitUserScript* script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // The pages' clips start by themselves, sound and all, as the slideshow's do: WebKit's own
  // policy lets only silent media start without a gesture, and refuses a clip with sound the show
  // reaches by itself, or after its preparation outlasted the click that started the show.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  window->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(content);
  if (!options_.test_page_script.empty()) {
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(window->view), TRUE);
  }
  if (look.background) webkit_web_view_set_background_color(window->view, &*look.background);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(&GtkShellCallbacks::decide_policy), window.get());
  g_signal_connect(window->view, "load-changed", G_CALLBACK(&GtkShellCallbacks::load_changed), window.get());
  g_signal_connect(window->view, "print", G_CALLBACK(&GtkShellCallbacks::print_requested), window.get());
  g_signal_connect(window->view, "button-press-event", G_CALLBACK(&GtkShellCallbacks::button_press), window.get());
  g_signal_connect(window->view, "button-release-event", G_CALLBACK(&GtkShellCallbacks::button_release),
                   window.get());
  g_signal_connect(window->view, "motion-notify-event", G_CALLBACK(&GtkShellCallbacks::pointer_moved),
                   window.get());
  g_signal_connect(window->view, "leave-notify-event", G_CALLBACK(&GtkShellCallbacks::pointer_left), window.get());

  window->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window->widget);
  gtk_window_set_title(gtk_window, kProductName);
  gtk_window_set_role(gtk_window, wanted.label.c_str());  // names the window to the desktop (and to tests)
  gtk_window_set_decorated(gtk_window, FALSE);
  gtk_window_set_default_size(gtk_window, look.width, look.height);
  if (!look.resizable) gtk_widget_set_size_request(window->widget, look.width, look.height);
  gtk_window_set_resizable(gtk_window, look.resizable);
  if (look.centred) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  gtk_window_set_skip_taskbar_hint(gtk_window, !look.in_taskbar);
  gtk_window_set_skip_pager_hint(gtk_window, !look.in_taskbar);
  gtk_window_set_focus_on_map(gtk_window, look.takes_focus);
  if (look.background) paint_window_background(window->widget, *look.background);
  gtk_container_add(GTK_CONTAINER(window->widget), GTK_WIDGET(window->view));
  gtk_widget_show(GTK_WIDGET(window->view));
  // The page is all the window holds, so it has the keyboard from the start: a window without a
  // focus widget would spend the first Tab on giving the view the focus, and the page never see it.
  gtk_widget_grab_focus(GTK_WIDGET(window->view));
  g_signal_connect(window->widget, "delete-event", G_CALLBACK(&GtkShellCallbacks::delete_event), window.get());
  g_signal_connect(window->widget, "destroy", G_CALLBACK(&GtkShellCallbacks::destroyed), window.get());
  g_signal_connect(window->widget, "window-state-event", G_CALLBACK(&GtkShellCallbacks::window_state),
                   window.get());
  g_signal_connect_after(window->widget, "draw", G_CALLBACK(&GtkShellCallbacks::first_draw), window.get());

  if (wanted.visible) gtk_widget_show(window->widget);
  std::lock_guard<std::mutex> lock(windows_mutex_);
  windows_[wanted.label] = std::move(window);
}

void GtkShell::load_page(const std::string& label) {
  Window* window = window_on_main(label);
  if (window == nullptr) return;
  const std::string page = "app://localhost" + look_of(label).page;
  webkit_web_view_load_uri(window->view, page.c_str());
}

void GtkShell::close_requested(Window& window) {
  if (window.closed) return;
  if (on_close_requested_ && on_close_requested_(window.label)) return;
  gtk_widget_destroy(window.widget);
}

void GtkShell::print_ended(std::string_view outcome, std::string_view error) {
  std::fprintf(stderr, "[print] %.*s%s%.*s\n", static_cast<int>(outcome.size()), outcome.data(),
               error.empty() ? "" : ": ", static_cast<int>(error.size()), error.data());
  (void)emit(kPrintEndedEvent, print_ended_payload(outcome, valid_utf8(error)));
}

void GtkShell::window_destroyed(Window& window) {
  bool any_open = false;
  {
    std::lock_guard<std::mutex> lock(windows_mutex_);
    window.closed = true;
    window.widget = nullptr;
    window.view = nullptr;
    window.border_cursor.reset();
    window.page_cursor.reset();
    for (const auto& [label, other] : windows_) any_open = any_open || !other->closed;
  }
  // With its last window gone the program asks to exit, which the exit handler may still hold.
  if (!any_open && running_) request_exit(0);
}

int GtkShell::run(ShellRunConfig config) {
  on_close_requested_ = std::move(config.on_close_requested);
  on_exit_requested_ = std::move(config.on_exit_requested);
  // WebKit takes schemes only before the pages that use them exist: the app origin first, then
  // the program's in the order they were registered.
  register_uri_scheme(std::string(kAppScheme));
  for (const std::string& name : scheme_names()) register_uri_scheme(name);
  // Before the windows, whose pages are told its address. Without it the page falls back to the
  // custom scheme, where pictures still load and only the media element fails.
  auto loopback =
      LoopbackSchemeServer::start(std::string(kMediaScheme), [this] { return handler_of(kMediaScheme); });
  if (loopback) {
    media_loopback_ = std::move(*loopback);
  } else {
    std::fprintf(stderr, "the media scheme has no loopback address: %s\n", loopback.error().c_str());
  }
  trace_startup("schemes registered");
  for (const WindowSpec& wanted : config.windows) {
    create_window(wanted);
    trace_startup("window ", wanted.label, " created");
  }
  // The loop runs a first turn before the pages load and the set-up step runs, so that the shown
  // windows are mapped and drawn in their background colour at once: the first page load starts
  // WebKit's web process, which holds the main thread for a good while. Until the set-up step is
  // done nothing posted to the loop runs (a command, a window operation, a close from a signal),
  // and without a page no web process exists to send a message or request a file.
  queue_.hold();
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
  struct StartStep {
    GtkShell* shell;
    ShellRunConfig* config;
    bool done = false;
  };
  StartStep step{this, &config};
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer) -> gboolean {
        trace_startup("loop running");
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  // Below the priority of drawing, so that the windows' first frames come before it.
  const guint start_source = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        auto* start = static_cast<StartStep*>(data);
        start->done = true;
        start->shell->start_pages_and_setup(*start->config);
        return G_SOURCE_REMOVE;
      },
      &step, nullptr);
  gtk_main();
  if (!step.done) g_source_remove(start_source);  // it points into this frame
  running_ = false;
  media_loopback_.reset();
  queue_.close();
  return exit_code_.value_or(0);
}

void GtkShell::start_pages_and_setup(const ShellRunConfig& config) {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  trace_startup("pages loading");
  // The pages of the shown windows load first: each page's web process starts with its load, and
  // the splash is what the user sees while the hidden main page boots.
  for (const bool shown : {true, false}) {
    for (const WindowSpec& wanted : config.windows) {
      if (wanted.visible == shown) load_page(wanted.label);
    }
  }
  const tl::expected<void, std::string> setup = run_setup_hook(config.setup);
  if (!setup) {
    std::fprintf(stderr, "set-up failed: %s\n", setup.error().c_str());
    exit_code_ = 101;
    gtk_main_quit();
    return;
  }
  trace_startup("set-up done");
  running_ = true;
  queue_.release();
}

void GtkShell::request_exit(int code) {
  post_to_main([this, code] {
    if (exit_code_) return;
    if (on_exit_requested_ && on_exit_requested_(code)) return;
    exit_code_ = code;
    gtk_main_quit();
  });
}

tl::expected<std::string, std::string> GtkShell::resource_dir() const { return resources_beside_executable(); }

}  // namespace torvel
