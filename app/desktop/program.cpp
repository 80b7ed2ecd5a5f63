#include "program.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "acceleration.hpp"
#include "assets.hpp"
#include "bridge.hpp"
#include "focus_notice_thread.hpp"
#include "http_transport.hpp"
#include "keyring_store.hpp"
#include "reminder_thread.hpp"
#include "scheme.hpp"
#include "storage/settings.hpp"
#include "desktop_app.hpp"
#include "shell/commands.hpp"
#include "shell/focus_notice.hpp"
#include "sketches/sketches.hpp"
#include "storage/records.hpp"
#include "sync_thread.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "loose_json.hpp"
#include "tray_icon.hpp"
#include "warmup.hpp"

namespace quembly_lib::lib {

using vindrel_core::events::ChangeKind;

namespace {

constexpr unsigned kRemindersMask = 0x800E;
constexpr unsigned kFocusNoticeMask = 0x8042;
constexpr const char* kWindowStateFile = ".window-state.json";

bool any_in_mask(std::span<const ChangeKind> kinds, unsigned mask) {
  for (ChangeKind kind : kinds) {
    const int index = static_cast<int>(kind);
    if (index >= 0 && index <= 15 && (mask >> index) & 1u) return true;
  }
  return false;
}

// Builds the configuration on its own thread with an 8 MiB stack.
config::Context build_context_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  config::Context context;
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* out) -> void* {
        *static_cast<config::Context*>(out) = config::build_context();
        return nullptr;
      },
      &context);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  return context;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const scheme::Response r = scheme::serve(assets::embedded(), path ? path : "/", scheme::new_nonce());
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (r.policy) soup_message_headers_append(headers, "Content-Security-Policy", r.policy->c_str());
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The web and network processes start releasing caches (and collecting garbage) above
// a third of this limit and press harder above half of it, where by default the limit
// is the machine's memory. The idle main page's web process holds about 125 MiB, so
// the release begins (at about 340 MiB) only for a page far above its idle size.
constexpr guint kMemoryLimitMiB = 1024;

WebKitMemoryPressureSettings* memory_pressure_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kMemoryLimitMiB);
  return settings;
}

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

struct WindowSignals {
  Shell* shell;
  std::string label;
};

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ws = static_cast<WindowSignals*>(data);
  if (ws->label == "main") {
    on_main_window_event(*ws->shell, WindowEvent::CloseRequested);
  } else if (AppWindow* w = ws->shell->find_window(ws->label)) {
    gtk_widget_hide(GTK_WIDGET(w->window));
  }
  return TRUE;  // windows are hidden, never destroyed by a close
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* ws = static_cast<WindowSignals*>(data);
  if (ws->label == "main") on_main_window_event(*ws->shell, event->in ? WindowEvent::Focused : WindowEvent::Unfocused);
  ws->shell->emit(event->in ? "window-focused" : "window-blurred", "null", ws->label);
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
  if (ws->label == "main") on_main_window_event(*ws->shell, WindowEvent::Resized);
  ws->shell->emit("window-resized",
                  fmt::format(R"({{"width":{},"height":{}}})", event->width * scale, event->height * scale), ws->label);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* ws = static_cast<WindowSignals*>(data);
  if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_FULLSCREEN)) {
    if (ws->label == "main") on_main_window_event(*ws->shell, WindowEvent::Resized);
    ws->shell->emit("window-resized", "null", ws->label);
  }
  return FALSE;
}

}  // namespace

Shell::Shell(GtkApplication* app, std::vector<std::string> args, bool automation)
    : app_(app),
      args_(std::move(args)),
      automation_(automation),
      context_(build_context_on_thread()),
      update_settings_(updates::default_settings()),
      autostart_(autostart::Service::for_current_user()) {}

Shell::~Shell() = default;

void Shell::post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

AppWindow* Shell::find_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::string Shell::label_of(WebKitWebView* view) const {
  for (const auto& [label, w] : windows_) {
    if (w->view == view) return label;
  }
  return {};
}

AppWindow* Shell::create_window(const config::WindowEntry& entry, bool visible) {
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
  bridge_->attach(*w, manager);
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
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  auto* ws = new WindowSignals{this, entry.label};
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

void Shell::destroy_window(std::string_view label) {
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

void Shell::emit(std::string_view event, std::string_view payload_json, std::string_view only_label) {
  std::string script = event_script(event, payload_json);
  post([this, script = std::move(script), only = std::string(only_label)] {
    for (const auto& [label, w] : windows_) {
      if (!only.empty() && label != only) continue;
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
}

std::optional<SavedWindow> saved_window(std::string_view file_text, std::string_view label) {
  auto all = json::parse_document(file_text);
  if (!all) return std::nullopt;
  const json::Value* s = all->find_last(label);
  if (!s || s->kind() != json::Value::Kind::Object) return std::nullopt;
  SavedWindow saved;
  const int width = loose_json::int_or(s->find_last("width"), 0);
  const int height = loose_json::int_or(s->find_last("height"), 0);
  if (width > 0 && height > 0) saved.size = {width, height};
  const json::Value* x = s->find_last("x");
  const json::Value* y = s->find_last("y");
  if (x && y && x->is_integer() && y->is_integer()) saved.position = {loose_json::int_or(x, 0), loose_json::int_or(y, 0)};
  saved.maximized = loose_json::bool_or(s->find_last("maximized"), false);
  saved.fullscreen = loose_json::bool_or(s->find_last("fullscreen"), false);
  if (const json::Value* d = s->find_last("decorated"); d && d->kind() == json::Value::Kind::Bool) {
    saved.decorated = d->as_bool();
  }
  return saved;
}

std::string window_states_text(const std::vector<std::pair<std::string, WindowState>>& windows) {
  if (windows.empty()) return "{}";
  std::string out = "{";
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto& [label, w] = windows[i];
    out += i == 0 ? "\n  " : ",\n  ";
    json::write_string(out, label);
    out += fmt::format(": {{\n    \"x\": {},\n    \"y\": {},\n    \"width\": {},\n    \"height\": {},\n", w.x, w.y,
                       w.width, w.height);
    out += fmt::format("    \"maximized\": {},\n    \"fullscreen\": {},\n    \"decorated\": {}\n  }}", w.maximized,
                       w.fullscreen, w.decorated);
  }
  out += "\n}";
  return out;
}

void Shell::restore_window_state(AppWindow& w) {
  std::ifstream in(data_dir_ / kWindowStateFile, std::ios::binary);
  if (!in) return;
  const std::string text(std::istreambuf_iterator<char>(in), {});
  auto saved = saved_window(text, w.label);
  if (!saved) return;
  if (saved->size) gtk_window_set_default_size(w.window, saved->size->first, saved->size->second);
  if (saved->position) gtk_window_move(w.window, saved->position->first, saved->position->second);
  if (saved->maximized) gtk_window_maximize(w.window);
  if (saved->fullscreen) gtk_window_fullscreen(w.window);
  if (saved->decorated) gtk_window_set_decorated(w.window, *saved->decorated);
}

void Shell::save_window_states() {
  if (data_dir_.empty()) return;
  std::vector<std::pair<std::string, WindowState>> states;
  for (const auto& [label, w] : windows_) {
    if (label == config::kFocusMiniLabel) continue;
    WindowState state;
    gtk_window_get_position(w->window, &state.x, &state.y);
    gtk_window_get_size(w->window, &state.width, &state.height);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
    const GdkWindowState flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    state.maximized = flags & GDK_WINDOW_STATE_MAXIMIZED;
    state.fullscreen = flags & GDK_WINDOW_STATE_FULLSCREEN;
    state.decorated = gtk_window_get_decorated(w->window);
    states.emplace_back(label, state);
  }
  std::ofstream(data_dir_ / kWindowStateFile, std::ios::trunc) << window_states_text(states);
}

std::filesystem::path executable_path() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

namespace {

// The main page saves some state a moment after each change (the view memory). The
// process ends without unloading the page, so its "pagehide" save never runs; the page
// gets to finish such saves before the loop ends.
constexpr char kBeforeQuitScript[] =
    "if (typeof window.__PLAVO_BEFORE_QUIT__ === 'function') await window.__PLAVO_BEFORE_QUIT__();";
// A page that does not answer within this time does not keep the program from ending.
constexpr guint kBeforeQuitTimeoutMs = 3000;

}  // namespace

void Shell::quit(bool restart) {
  if (restart) restart_ = true;
  if (quitting_) return;
  quitting_ = true;
  save_window_states();
  AppWindow* main = find_window("main");
  if (!main || !main->view) {
    g_application_quit(G_APPLICATION(app_));
    return;
  }
  // Whichever comes first ends the loop; a second g_application_quit is harmless.
  g_timeout_add(kBeforeQuitTimeoutMs, +[](gpointer app) {
    g_application_quit(G_APPLICATION(app));
    return G_SOURCE_REMOVE;
  }, app_);
  webkit_web_view_call_async_javascript_function(
      main->view, kBeforeQuitScript, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer app) {
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
          g_object_unref(value);
        if (error) g_error_free(error);
        g_application_quit(G_APPLICATION(app));
      },
      app_);
}

void Shell::emit_event(schema::PayloadId payload, std::string_view payload_json) {
  auto name = events_.name_of(payload);
  if (!name) {
    std::fprintf(stderr, "typed-event table holds no event for payload id %016llx%016llx\n",
                 static_cast<unsigned long long>(payload.first), static_cast<unsigned long long>(payload.second));
    std::abort();
  }
  emit(*name, payload_json);
}

std::optional<std::string> Shell::setup(InterfaceSchema schema) {
  // Before anything can emit: the typed-event table, keyed by payload type.
  state_.manage("events", &events_);
  events_.mount(schema.events);

  // Data folder: the user's data folder and the application identifier.
  data_dir_ = std::filesystem::path(g_get_user_data_dir()) / config::kIdentifier;
  auto core = vindrel_core::db::Core::open(data_dir_);
  if (!core) return core.error().message();
  core_ = std::move(*core);
  // The read indexes fill on their own thread while the page loads, so Home's first
  // window and the first search do not build them.
  quembly_lib::lib::start_read_index_warmup(*core_);
  // Before anything that signs in or syncs can ask for a key. The store keeps no state and
  // makes no request until it is called, so this costs the start-up nothing.
  core_->install_secret_store(std::make_shared<quembly_lib::keystore::KeyringStore>());
  // The one HTTP client of the process; it reads PLAVO_CA_FILE and the proxy variables now
  // and connects only when the account or sync asks.
  core_->install_transport(quembly_lib::http::make_agent_transport());

  // Before the first data manager exists: the network process takes its settings then.
  WebKitMemoryPressureSettings* pressure = memory_pressure_settings();
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", (data_dir_ / "webview").c_str(), "base-cache-directory",
      (std::filesystem::path(g_get_user_cache_dir()) / config::kIdentifier).c_str(), nullptr);
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager,
                                                 "memory-pressure-settings", pressure, nullptr));
  g_object_unref(data_manager);
  webkit_memory_pressure_settings_free(pressure);
  // One local page and its two small companions: nothing is navigated back to, and the
  // pages come from memory, so neither the page cache nor a memory cache of resources
  // pays for itself.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, std::string(config::kScheme).c_str(), on_scheme_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(config::kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(config::kScheme).c_str());
  if (automation_) {
    // Only under the test flag may a WebDriver session drive the pages.
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, std::string(config::kProductName).c_str());
                       webkit_application_info_set_version(info, 1, 0, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell) -> WebKitWebView* {
                                          AppWindow* main = static_cast<Shell*>(shell)->find_window("main");
                                          return main ? main->view : nullptr;
                                        }),
                                        self);
                     }),
                     this);
  }

  bridge_ = std::make_unique<bridge::Bridge>(*this, shell_commands::dispatcher(*this),
                                             [](std::string_view command) { return is_async_command(command); });

  core_->set_listener([this](std::span<const ChangeKind> kinds) { emit_core_changed(*this, kinds); });
  state_.manage("core", core_.get());
  app_handle_ = shell_commands::make_app_handle(*this);
  state_.manage("app", app_handle_.get());
  // The "sync" thread's first expiry comes at once and reads the Core and emits a typed
  // event, so it starts after both; its trigger is managed once it runs.
  sync_ = std::make_unique<sync::SyncThread>(
      sync::core_sync_services(*core_, [this](const sync::SyncFinished& finished) {
        emit_event(sync::kSyncFinishedId, json::to_json(finished));
      }));
  state_.manage("worker", &sync_->trigger());
  // Under automation the end-to-end tests answer save dialogs as plavo-invoke's
  // --save-path does: PLAVO_E2E_SAVE_PATH names the file, set but empty cancels; the
  // open dialog takes PLAVO_E2E_OPEN_PATH, as --open-path, and is cancelled without it.
  const char* fixed_save_path = automation_ ? std::getenv("PLAVO_E2E_SAVE_PATH") : nullptr;
  const char* fixed_open_path = automation_ ? std::getenv("PLAVO_E2E_OPEN_PATH") : nullptr;
  auto given = [](const char* path) {
    return path && *path ? std::optional<std::string>(path) : std::nullopt;
  };
  if (fixed_save_path || fixed_open_path) {
    save_dialogs_ = std::make_unique<FixedPathSaveDialogs>(given(fixed_save_path), given(fixed_open_path));
  } else {
    save_dialogs_ = shell_commands::make_save_dialogs(*this);
  }
  state_.manage(std::string(kSaveDialogsState), save_dialogs_.get());
  state_.manage("picked", &picked_);
  state_.manage("updates", &updates_);
  shell_commands::spawn_update_check(*this);

  const config::WindowEntry* main_entry = nullptr;
  for (const auto& entry : context_.windows) {
    if (entry.label == "main") {
      main_entry = &entry;
      break;
    }
  }
  if (!main_entry) return std::string("конфигурация приложения (config.cpp): нет окна main");
  AppWindow* main_window = create_window(*main_entry, !config::has_hidden_flag(args_));
  if (automation_ && std::find(args_.begin(), args_.end(), "--exit-after-first-paint") != args_.end()) {
    quit_after_first_paint(*main_window);
  }

  auto tray = tray_icon::TrayIcon::create(
      g_application_get_dbus_connection(G_APPLICATION(app_)), std::string(config::kProductName),
      context_.default_icon, [this](const tray::IconEvent& event) { shell_commands::on_tray_icon_event(*this, event); });
  if (!tray) return fmt::format("значок в трее не создался: {}", tray.error());
  tray_ = std::move(*tray);
  apply_autostart_setting(*app_handle_);
  reminders_wake_ = std::make_unique<vindrel_core::reminders::WakeQueue::Sender>(reminders::start_reminders(*core_));
  focus_notice_ = focus_notice::start_focus_notice(*core_, focus_notice::shell_mini_windows(*this));
  state_.manage(std::string(focus_notice::kManagedName), focus_notice_.get());
  // Once per start, after the window, the tray and the other threads; nothing waits for it.
  if (auto started = vindrel_core::sketches::start_collect_files(*core_); !started) {
    return fmt::format("поток уборки эскизов не запустился: {}", started.error());
  }
  // A session ending (SIGTERM) or Ctrl+C in a terminal quits like the tray's "Выйти", so the
  // page's pending saves still reach the database.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal, +[](gpointer self) -> gboolean {
      static_cast<Shell*>(self)->quit();
      return G_SOURCE_CONTINUE;
    }, this);
  }
  return std::nullopt;
}

void Shell::stop_sync() {
  if (sync_) sync_->stop();
}

namespace {

// The home screen's first settled frame: Home shows the day's blocks ("data-loaded"),
// the boot screen has faded out and gone, no finite animation runs, the fonts are in,
// and two more frames were drawn. Checked once a frame, so it is found within one. A
// start that never gets there throws, and the benchmark fails instead of timing
// another screen.
constexpr const char* kHomeSettledScript = R"js(
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const moving = () => document.getAnimations().some((a) =>
    a.playState === "running" && Number.isFinite(a.effect?.getComputedTiming().endTime));
  const deadline = performance.now() + 30000;
  while (!document.querySelector(".screen.home[data-loaded]") || document.getElementById("boot") || moving()) {
    if (performance.now() > deadline) throw new Error("the home screen did not settle in 30 s");
    await frame();
  }
  await document.fonts.ready;
  await frame();
  await frame();
  return 1;
)js";

}  // namespace

void Shell::quit_after_first_paint(AppWindow& w) {
  // For the start-up benchmark. evaluate_javascript would answer as soon as the script
  // hands back its Promise; the body of an async function is awaited.
  g_signal_connect(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     webkit_web_view_call_async_javascript_function(
                         view, kHomeSettledScript, -1, nullptr, nullptr, nullptr, nullptr,
                         +[](GObject* source, GAsyncResult* result, gpointer shell) {
                           GError* error = nullptr;
                           JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                               WEBKIT_WEB_VIEW(source), result, &error);
                           if (!value) {
                             std::fprintf(stderr, "%s\n", error ? error->message : "no answer from the page");
                             std::fflush(stderr);
                             std::_Exit(1);
                           }
                           g_object_unref(value);
                           static_cast<Shell*>(shell)->quit();
                         },
                         self);
                   }),
                   this);
}

std::string core_changed_json(std::span<const ChangeKind> kinds) {
  return json::to_json(commands::CoreChanged{{kinds.begin(), kinds.end()}});
}

bool wakes_reminders(std::span<const ChangeKind> kinds) { return any_in_mask(kinds, kRemindersMask); }
bool wakes_focus_notice(std::span<const ChangeKind> kinds) { return any_in_mask(kinds, kFocusNoticeMask); }

namespace {

// Skipped while the setup has not managed the handle yet.
void wake_focus_notice(Shell& shell) {
  if (auto* notice = shell.state().lookup<focus_notice::FocusNoticeHandle>(focus_notice::kManagedName)) {
    notice->wake();
  }
}

// Skipped while the setup has not managed the trigger yet.
sync::SyncTrigger* sync_trigger(Shell& shell) { return shell.state().lookup<sync::SyncTrigger>("worker"); }

}  // namespace

void emit_core_changed(Shell& shell, std::span<const ChangeKind> kinds) {
  // Runs on the committing thread under the core's listener lock: no core lock here.
  shell.emit_event(commands::kCoreChangedId, core_changed_json(kinds));
  if (wakes_focus_notice(kinds)) wake_focus_notice(shell);
  if (wakes_reminders(kinds)) {
    if (auto* wake = shell.reminders_wake()) wake->send();
  }
  if (auto* trigger = sync_trigger(shell)) trigger->changed();
}

void show_main_window(Shell& shell) {
  if (AppWindow* main = shell.find_window("main")) {
    gtk_widget_show(GTK_WIDGET(main->window));
    gtk_window_deiconify(main->window);
    gtk_window_present(main->window);
  }
  wake_focus_notice(shell);
}

void on_main_window_event(Shell& shell, WindowEvent event) {
  switch (event) {
    case WindowEvent::CloseRequested:
      // Closing only hides; the program stays in the tray.
      if (AppWindow* main = shell.find_window("main")) gtk_widget_hide(GTK_WIDGET(main->window));
      wake_focus_notice(shell);
      return;
    case WindowEvent::Focused:
      if (auto* trigger = sync_trigger(shell)) trigger->nudge();
      wake_focus_notice(shell);
      return;
    case WindowEvent::Unfocused:
    case WindowEvent::Resized:
      wake_focus_notice(shell);
      return;
    case WindowEvent::Moved:
    case WindowEvent::Other:
      return;
  }
}

void on_second_instance(Shell& shell, const std::vector<std::string>&, const std::string&) { show_main_window(shell); }

namespace {

struct RunState {
  std::optional<InterfaceSchema> schema;  // handed to the first instance's setup
  std::unique_ptr<Shell> shell;
  int exit_code = 0;
};

int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data) {
  auto* run = static_cast<RunState*>(data);
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  if (run->shell) {
    const char* cwd = g_application_command_line_get_cwd(command_line);
    on_second_instance(*run->shell, args, cwd ? cwd : "");
    return 0;
  }
  bool automation = false;
  for (const auto& a : args) automation = automation || a == "--automation";
  run->shell = std::make_unique<Shell>(GTK_APPLICATION(app), args, automation);
  InterfaceSchema schema = std::move(*run->schema);
  run->schema.reset();
  if (auto error = run->shell->setup(std::move(schema))) {
    std::fprintf(stderr, "не удалось запустить приложение: %s\n", error->c_str());
    run->exit_code = 101;
    g_application_quit(app);
    return 101;
  }
  g_application_hold(app);
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  // The typed interface first: the catalogue and, on the same type collection, the
  // three typed events, whose entries the setup mounts.
  RunState state;
  state.schema.emplace(build_interface_schema());
  GtkApplication* app = gtk_application_new(std::string(config::kIdentifier).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &state);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  if (state.shell) state.shell->stop_sync();
  const bool restart = state.shell && state.shell->restart_requested();
  // The shell is not torn down: worker threads may still wait on the network, and
  // the process ends right after this.
  (void)state.shell.release();
  if (restart) {
    std::vector<std::string> args(argv, argv + argc);
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    const auto exe = executable_path();
    ::execv(exe.c_str(), raw.data());
    std::fprintf(stderr, "не удалось перезапустить программу: %s\n", std::strerror(errno));
  }
  return state.exit_code != 0 ? state.exit_code : status;
}

}  // namespace quembly_lib::lib
