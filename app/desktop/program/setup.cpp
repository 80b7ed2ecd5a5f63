#include "program/program.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "bridge/bridge.hpp"
#include "http/http_transport.hpp"
#include "json/record.hpp"
#include "keyring/keyring_store.hpp"
#include "program/desktop_app.hpp"
#include "program/fan_out.hpp"
#include "services/focus_notice_thread.hpp"
#include "services/reminder_thread.hpp"
#include "services/save_dialog.hpp"
#include "services/sync_thread.hpp"
#include "shell/commands.hpp"
#include "shell/focus_notice.hpp"
#include "sketches/sketches.hpp"
#include "storage/records.hpp"
#include "threads/start_thread.hpp"
#include "tray/tray_icon.hpp"
#include "warmup.hpp"
#include "windows/first_paint.hpp"
#include "windows/web_context.hpp"

namespace quembly_lib::lib {

using vindrel_core::events::ChangeKind;

namespace {

// Runs an async function body in the page and hands its outcome on: null when it
// returned, the page's error when it threw or the page went away.
using PageAnswer = std::function<void(const GError* error)>;
void run_page_script(WebKitWebView* view, const char* body, PageAnswer answer) {
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PageAnswer> answer(static_cast<PageAnswer*>(data));
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
          g_object_unref(value);
        }
        (*answer)(error);
        if (error) g_error_free(error);
      },
      new PageAnswer(std::move(answer)));
}

// One line of the start-up's course for the benchmark, on the standard output.
void report(const char* step) {
  std::printf("%s\n", step);
  std::fflush(stdout);
}

// The benchmark's run ends once the tray menu's page has loaded.
void report_tray_menu_and_quit(Shell& shell) {
  report("tray-menu");
  shell.quit();
}

[[noreturn]] void fail_report(const GError* error) {
  std::fprintf(stderr, "%s\n", error && error->message ? error->message : "no answer from the page");
  std::fflush(stderr);
  std::_Exit(1);
}

// Where the tray menu's window is drawn once out of sight.
constexpr int kOutOfSight = -10000;

// Once the tray menu's page has loaded, its window is shown for one frame out of sight
// and hidden again: the first right click then finds its X window made and its page
// drawn once, and shows the menu as fast as the later ones. A click meanwhile has moved
// the window to the icon and keeps it shown; a click before the load shows the menu
// itself once loaded, and the frame out of sight is left out.
void prime_tray_menu(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&prime_tray_menu), nullptr);
  GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  if (gtk_widget_get_visible(GTK_WIDGET(window)) || shell_commands::tray_menu_awaits_load(window)) return;
  // Nor does it take the keyboard from the main window while it is out of sight.
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_move(window, kOutOfSight, kOutOfSight);
  gtk_widget_show(GTK_WIDGET(window));
  run_page_script(view, windows::kFirstFrameScript, [window](const GError*) {
    gtk_window_set_accept_focus(window, TRUE);
    gtk_window_set_focus_on_map(window, TRUE);
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    if (x == kOutOfSight && y == kOutOfSight) {
      gtk_widget_hide(GTK_WIDGET(window));
    } else {
      gtk_window_present(window);
    }
  });
}

// Builds the configuration on its own thread with an 8 MiB stack.
config::Context build_context_on_thread() {
  config::Context context;
  threads::start_thread({nullptr, "unable to create thread with 8MiB stack", std::size_t{8} << 20},
                        [&context] { context = config::build_context(); })
      .join();
  return context;
}

}  // namespace

Shell::Shell(GtkApplication* app, std::vector<std::string> args, bool automation)
    : args_(std::move(args)),
      windows_(app, build_context_on_thread(), automation),
      update_settings_(updates::default_settings()),
      autostart_(autostart::Service::for_current_user()) {}

Shell::~Shell() = default;

std::optional<std::string> Shell::setup(InterfaceSchema schema) {
  // Before anything can emit: the typed-event table, keyed by payload type.
  events_.mount(schema.events);

  // Data folder: the user's data folder and the application identifier.
  const std::filesystem::path data_dir = std::filesystem::path(g_get_user_data_dir()) / config::kIdentifier;
  windows_.install(windows::make_web_context(windows_, data_dir), data_dir,
                   [this](windows::AppWindow& window, WebKitUserContentManager* manager) {
                     bridge_->attach(window, manager);
                   },
                   [this](windows::WindowEvent event) { on_main_window_event(*this, event); });

  bridge_ = std::make_unique<bridge::Bridge>(windows_, shell_commands::dispatcher(*this),
                                             [](std::string_view command) { return is_async_command(command); });

  const config::WindowEntry* main_entry = nullptr;
  for (const auto& entry : windows_.context().windows) {
    if (entry.label == "main") {
      main_entry = &entry;
      break;
    }
  }
  // The main page starts loading before the core opens, in a window not yet shown: the
  // engine's web process takes longer to start than the core to open, which runs
  // meanwhile. The window appears only once the core has opened, so a database that
  // cannot be opened stops the program with no window on the screen. No page message is
  // handled before this function has returned, so every command finds the Core and the
  // threads.
  windows::AppWindow* main_window = main_entry ? windows_.create_window(*main_entry, /*visible=*/false) : nullptr;
  if (main_window) {
    g_signal_connect(main_window->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, self);
                       static_cast<Shell*>(self)->on_main_page_loaded(view);
                     }),
                     this);
  }

  auto core = vindrel_core::db::Core::open(data_dir);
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

  core_->set_listener([this](std::span<const ChangeKind> kinds) { emit_core_changed(*this, kinds); });
  state_.core.set(core_.get());
  app_handle_ = shell_commands::make_app_handle(*this);
  state_.app.set(app_handle_.get());
  // The "sync" thread's first expiry comes at once and reads the Core and emits a typed
  // event, so it starts after both; its trigger is managed once it runs.
  sync_ = std::make_unique<sync::SyncThread>(
      sync::core_sync_services(*core_, [this](const sync::SyncFinished& finished) {
        emit_event(sync::kSyncFinishedId, json::to_json(finished));
      }));
  state_.worker.set(&sync_->trigger());
  // Under automation the end-to-end tests answer save dialogs as plavo-invoke's
  // --save-path does: PLAVO_E2E_SAVE_PATH names the file, set but empty cancels; the
  // open dialog takes PLAVO_E2E_OPEN_PATH, as --open-path, and is cancelled without it.
  const char* fixed_save_path = windows_.automation() ? std::getenv("PLAVO_E2E_SAVE_PATH") : nullptr;
  const char* fixed_open_path = windows_.automation() ? std::getenv("PLAVO_E2E_OPEN_PATH") : nullptr;
  auto given = [](const char* path) {
    return path && *path ? std::optional<std::string>(path) : std::nullopt;
  };
  if (fixed_save_path || fixed_open_path) {
    save_dialogs_ = std::make_unique<FixedPathSaveDialogs>(given(fixed_save_path), given(fixed_open_path));
  } else {
    save_dialogs_ = save_dialog::make_save_dialogs(windows_);
  }
  state_.dialogs.set(save_dialogs_.get());
  state_.picked.set(&picked_);
  shell_commands::spawn_update_check(*this);

  if (!main_window) return std::string("конфигурация приложения (config.cpp): нет окна main");
  if (!config::has_hidden_flag(args_)) gtk_widget_show(GTK_WIDGET(main_window->window));

  auto tray = tray_icon::TrayIcon::create(
      g_application_get_dbus_connection(G_APPLICATION(windows_.app())), std::string(config::kProductName),
      windows_.context().default_icon,
      [this](const tray::IconEvent& event) { shell_commands::on_tray_icon_event(*this, event); });
  if (!tray) return fmt::format("значок в трее не создался: {}", tray.error());
  tray_ = std::move(*tray);
  apply_autostart_setting(*app_handle_);
  reminders_wake_ = std::make_unique<vindrel_core::reminders::WakeQueue::Sender>(reminders::start_reminders(*core_));
  focus_notice_ = focus_notice::start_focus_notice(*core_, focus_notice::shell_mini_windows(windows_));
  state_.focus_notice.set(focus_notice_.get());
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

bool Shell::tray_host_present() const { return tray_ && tray_->host_present(); }

void Shell::stop_sync() {
  if (sync_) sync_->stop();
}

void Shell::on_main_page_loaded(WebKitWebView* view) {
  // The start-up's passing allocations (the interface schema, the pages and scripts
  // decompressed for the scheme handler) leave free pages inside the heap that glibc
  // keeps mapped; handed back now, they take 4-5 MiB off the idle program's PSS
  // (bench_startup, BM_IdleMemory).
  malloc_trim(0);
  const bool bench = windows_.automation() && std::find(args_.begin(), args_.end(), "--exit-after-first-paint") != args_.end();
  // A page that is not shown draws no frame: the menu's window is made at once.
  if (!gtk_widget_get_visible(gtk_widget_get_toplevel(GTK_WIDGET(view)))) {
    make_tray_menu();
    return;
  }
  // The tray menu's window comes once Home is whole, so that the start-up does not pay
  // for its page, which shares the main page's web process.
  run_page_script(view, windows::kHomeWholeScript, [this, view, bench](const GError* error) {
    if (bench && error) fail_report(error);
    if (bench) report("home-whole");
    make_tray_menu();
    if (!bench) return;
    run_page_script(view, windows::kHomeSettledScript, [this](const GError* error) {
      if (error) fail_report(error);
      report("home-settled");
      windows::AppWindow* menu = windows_.find_window("tray-menu");
      if (!menu) fail_report(nullptr);
      if (!webkit_web_view_is_loading(menu->view)) {
        report_tray_menu_and_quit(*this);
        return;
      }
      g_signal_connect(menu->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_FINISHED) report_tray_menu_and_quit(*static_cast<Shell*>(self));
                       }),
                       this);
    });
  });
}

void Shell::make_tray_menu() {
  if (windows_.find_window("tray-menu")) return;
  windows::AppWindow* menu = shell_commands::open_tray_window(*this);
  if (menu) g_signal_connect(menu->view, "load-changed", G_CALLBACK(prime_tray_menu), nullptr);
}

}  // namespace quembly_lib::lib
