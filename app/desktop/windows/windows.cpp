#include "windows/windows.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "json/writer.hpp"
#include "windows/acceleration.hpp"

namespace quembly_lib::windows {

namespace {

bool is_own_uri(const char* uri) {
  return uri && std::string_view(uri).starts_with(std::string(config::kOrigin) + "/");
}

// Navigation stays on our origin; nothing opens new windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_own_uri(uri) || g_strcmp0(uri, "about:blank") == 0)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Shown in a window whose page process ended twice within kSecondEndWithin: the theme the
// page last used (its boot script keeps it in local storage), and a button that loads the
// page again. @ADDRESS@ stands for the address to load.
constexpr std::string_view kEndedPage = R"html(<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>Plavo</title>
<script>try { if (localStorage.getItem("quembly.theme") === "dark") document.documentElement.dataset.theme = "dark"; } catch (e) {}</script>
<style>
:root { --bg: #faf6ef; --ink: #2d2820; --muted: #6f665a; --accent: #0f766e; --on-accent: #ffffff; color-scheme: light; }
:root[data-theme="dark"] { --bg: #1c1d1f; --ink: #eceae6; --muted: #a9a49c; --accent: #4fd1c0; --on-accent: #10201e; color-scheme: dark; }
html, body { height: 100%; margin: 0; }
body { display: flex; align-items: center; justify-content: center; background: var(--bg); color: var(--ink);
  font: 15px/1.5 system-ui, sans-serif; }
main { max-width: 26rem; padding: 2rem; text-align: center; }
h1 { font-size: 1.25rem; margin: 0 0 .5rem; }
p { margin: 0 0 1.25rem; color: var(--muted); }
button { font: inherit; padding: .5rem 1.25rem; border: 0; border-radius: 8px; background: var(--accent);
  color: var(--on-accent); cursor: pointer; }
button:focus-visible { outline: 2px solid var(--ink); outline-offset: 2px; }
</style></head>
<body><main role="alert">
<h1>Окно перестало отвечать</h1>
<p>Страница этого окна дважды за минуту завершилась с ошибкой. Всё сохранённое на месте: оно хранится в программе.</p>
<button type="button" autofocus onclick="location.replace('@ADDRESS@')">Перезагрузить</button>
</main></body></html>)html";

// A second end this soon after the first shows kEndedPage instead of reloading again: a page
// that ends as it loads would otherwise reload for good.
constexpr gint64 kSecondEndWithin = 60 * G_USEC_PER_SEC;

// A page whose process ended is shown again, never an empty window: loaded again, in a new
// process, opening where the view memory left it; ended again within a minute, the window
// says so with a button that reloads. The standard error says what happened and why, for
// the report of whoever meets it.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it went over its memory limit"
                                                                          : "it was ended";
  const char* uri = webkit_web_view_get_uri(view);
  const gint64 now = g_get_monotonic_time();
  auto* last = static_cast<gint64*>(g_object_get_data(G_OBJECT(view), "plavo-page-ended"));
  const bool again = last && now - *last < kSecondEndWithin;
  if (!last) {
    last = g_new(gint64, 1);
    g_object_set_data_full(G_OBJECT(view), "plavo-page-ended", last, g_free);
  }
  *last = now;
  if (!is_own_uri(uri)) {
    g_printerr("the page process of %s ended: %s\n", uri ? uri : "a window", why);
    webkit_web_view_reload(view);
    return;
  }
  // The page's address with the query that has it reopen the section and the task the view
  // memory holds (web/src/lib/reopen.ts); the message page keeps the page's own address.
  const std::string_view own(uri);
  const std::string page(own.substr(0, own.find_first_of("?#")));
  const std::string reopen = page + "?reopen";
  if (!again) {
    g_printerr("the page process of %s ended: %s; the page is loaded again\n", page.c_str(), why);
    webkit_web_view_load_uri(view, reopen.c_str());
    return;
  }
  g_printerr("the page process of %s ended again within a minute: %s; the window offers to load it again\n",
             page.c_str(), why);
  std::string html(kEndedPage);
  html.replace(html.find("@ADDRESS@"), std::string_view("@ADDRESS@").size(), reopen);
  webkit_web_view_load_alternate_html(view, html.c_str(), page.c_str(), page.c_str());
}

// Only the text-editing entries of the page's context menu remain.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  static constexpr WebKitContextMenuAction kKept[] = {
      WEBKIT_CONTEXT_MENU_ACTION_CUT,           WEBKIT_CONTEXT_MENU_ACTION_COPY,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE,         WEBKIT_CONTEXT_MENU_ACTION_DELETE,
      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
      WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
      WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
  };
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  bool kept_any = false;
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    const auto action = webkit_context_menu_item_get_stock_action(item);
    bool keep = false;
    for (auto k : kKept) keep = keep || action == k;
    if (keep) {
      kept_any = true;
    } else if (!webkit_context_menu_item_is_separator(item)) {
      webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  if (!kept_any) return TRUE;
  // Drop separators left at the ends or doubled.
  GList* rest = g_list_copy(webkit_context_menu_get_items(menu));
  bool previous_separator = true;
  for (GList* l = rest; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (separator && (previous_separator || !l->next)) webkit_context_menu_remove(menu, item);
    previous_separator = separator;
  }
  g_list_free(rest);
  return FALSE;
}

// What a window's signal handlers need; `main_events` is empty for every window but "main".
struct WindowSignals {
  Windows* windows;
  std::string label;
  Windows::MainWindowEvents main_events;

  void main_window_event(WindowEvent event) const {
    if (main_events) main_events(event);
  }
};

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ws = static_cast<WindowSignals*>(data);
  if (ws->label == "main") {
    ws->main_window_event(WindowEvent::CloseRequested);
  } else if (AppWindow* w = ws->windows->find_window(ws->label)) {
    gtk_widget_hide(GTK_WIDGET(w->window));
  }
  return TRUE;  // windows are hidden, never destroyed by a close
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* ws = static_cast<WindowSignals*>(data);
  ws->main_window_event(event->in ? WindowEvent::Focused : WindowEvent::Unfocused);
  ws->windows->emit(event->in ? "window-focused" : "window-blurred", "null", ws->label);
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* ws = static_cast<WindowSignals*>(data);
  const int scale = gtk_widget_get_scale_factor(widget);
  auto* last = static_cast<std::pair<int, int>*>(g_object_get_data(G_OBJECT(widget), "plavo-size"));
  const std::pair<int, int> size{event->width, event->height};
  if (last && *last == size) return FALSE;
  if (!last) {
    last = new std::pair<int, int>();
    g_object_set_data_full(G_OBJECT(widget), "plavo-size", last,
                           [](gpointer p) { delete static_cast<std::pair<int, int>*>(p); });
  }
  *last = size;
  ws->main_window_event(WindowEvent::Resized);
  ws->windows->emit("window-resized",
                  fmt::format(R"({{"width":{},"height":{}}})", event->width * scale, event->height * scale), ws->label);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* ws = static_cast<WindowSignals*>(data);
  if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_FULLSCREEN)) {
    ws->main_window_event(WindowEvent::Resized);
    ws->windows->emit("window-resized", "null", ws->label);
  }
  return FALSE;
}

}  // namespace

Windows::Windows(GtkApplication* app, config::Context context, bool automation)
    : app_(app), context_(std::move(context)), automation_(automation) {}

Windows::~Windows() = default;

void Windows::install(WebKitWebContext* web_context, std::filesystem::path state_folder, AttachPage attach,
                      MainWindowEvents main_events) {
  web_context_ = web_context;
  state_folder_ = std::move(state_folder);
  attach_ = std::move(attach);
  main_events_ = std::move(main_events);
}

void Windows::post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

AppWindow* Windows::find_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::string Windows::label_of(WebKitWebView* view) const {
  for (const auto& [label, w] : windows_) {
    if (w->view == view) return label;
  }
  return {};
}

AppWindow* Windows::create_window(const config::WindowEntry& entry, bool visible) {
  auto w = std::make_unique<AppWindow>();
  w->label = entry.label;
  GtkWidget* window = gtk_application_window_new(app_);
  w->window = GTK_WINDOW(window);
  gtk_window_set_title(w->window, entry.title.c_str());
  gtk_window_set_default_size(w->window, entry.width, entry.height);
  if (entry.min_width > 0) {
    GdkGeometry hints{};
    hints.min_width = entry.min_width;
    hints.min_height = entry.min_height;
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (!entry.resizable) gtk_widget_set_size_request(window, entry.width, entry.height);
  gtk_window_set_resizable(w->window, entry.resizable);
  gtk_window_set_decorated(w->window, entry.decorations);
  gtk_window_set_skip_taskbar_hint(w->window, entry.skip_taskbar);
  gtk_window_set_skip_pager_hint(w->window, entry.skip_taskbar);
  gtk_window_set_keep_above(w->window, entry.always_on_top);
  gtk_window_set_focus_on_map(w->window, entry.focus_on_show);
  if (entry.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, rgba);
    }
    gtk_widget_set_app_paintable(window, TRUE);
  }
  if (const auto& icon = context_.default_icon) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon->width,
                                                 icon->height, icon->width * 4, nullptr, nullptr);
    gtk_window_set_icon(w->window, pixbuf);
    g_object_unref(pixbuf);
  }

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (attach_) attach_(*w, manager);
  // The tray menu lives in the main page's web process (about 100 MiB less in the tree
  // once it was opened); it keeps its own content manager and settings, and takes its
  // context and automation flag from the main view, which is never destroyed while the
  // program runs. The mini window keeps a process of its own: created related to the
  // main view, it ends the WebDriver session the end-to-end checks drive both pages
  // through (WebKitGTK 2.50), and it exists only while the main window is hidden.
  AppWindow* main = entry.label == "tray-menu" ? find_window("main") : nullptr;
  auto* view = main ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main->view,
                                                   "user-content-manager", manager, nullptr))
                    : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                   "user-content-manager", manager, "is-controlled-by-automation",
                                                   automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(manager);
  w->view = view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, automation_);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, kAccelerationPolicy);
  if (entry.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  auto* ws = new WindowSignals{this, entry.label, entry.label == "main" ? main_events_ : MainWindowEvents()};
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), ws);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), ws);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), ws);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), ws);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), ws);
  g_object_set_data_full(G_OBJECT(window), "plavo-signals", ws, [](gpointer p) { delete static_cast<WindowSignals*>(p); });

  if (entry.label != config::kFocusMiniLabel) restore_window_state(*w);
  const std::string uri = fmt::format("{}/{}", config::kOrigin, entry.url);
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (visible) gtk_widget_show(window);

  AppWindow* raw = w.get();
  windows_[entry.label] = std::move(w);
  return raw;
}

void Windows::destroy_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Out of the table first: nothing posted later finds a window being torn down.
  std::unique_ptr<AppWindow> w = std::move(it->second);
  windows_.erase(it);
  gtk_widget_destroy(GTK_WIDGET(w->window));
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  std::string name;
  json::write_string(name, event);
  return fmt::format("window.__PLAVO__ && window.__PLAVO__.deliver({}, {});", name, payload_json);
}

void Windows::emit(std::string_view event, std::string_view payload_json, std::string_view only_label) {
  std::string script = event_script(event, payload_json);
  post([this, script = std::move(script), only = std::string(only_label)] {
    for (const auto& [label, w] : windows_) {
      if (!only.empty() && label != only) continue;
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
}

}  // namespace quembly_lib::windows
