// The engine's floors for the start-up benchmark: a bare WebKitGTK window, drawing as the
// program's views do, that loads an empty page from a custom scheme, says "home-whole" on
// the standard output at its first frame and "home-settled" at its second, and ends. With
// "--pages DIR" the same window loads the program's own built pages from DIR instead,
// under the program's scheme, with no program behind them (no bridge, so they start as in
// a browser, with empty data), and says the two lines once Home is whole and once it has
// settled, as the program's --exit-after-first-paint does: the part of the program's cost
// that its pages bring. With "--idle" either one stays open (the floors of the
// idle-memory benchmark) until a signal ends it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "windows/acceleration.hpp"
#include "windows/first_paint.hpp"

namespace {

// The two scripts a run waits for in turn: "home-whole", then "home-settled".
struct Course {
  const char* whole;
  const char* settled;
};

void run_then(WebKitWebView* view, const char* script, void (*next)(WebKitWebView*, gpointer), gpointer data) {
  // evaluate_javascript answers as soon as the script hands back its Promise; an async
  // function body is awaited, so the answer comes only once the script has returned.
  struct Step {
    void (*next)(WebKitWebView*, gpointer);
    gpointer data;
  };
  webkit_web_view_call_async_javascript_function(
      view, script, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer step) {
        const Step s = *static_cast<Step*>(step);
        delete static_cast<Step*>(step);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          g_printerr("%s\n", error ? error->message : "no answer from the page");
          exit(1);
        }
        g_object_unref(value);
        s.next(WEBKIT_WEB_VIEW(source), s.data);
      },
      new Step{next, data});
}

void say(const char* line) {
  g_print("%s\n", line);
  fflush(stdout);
}

void quit_after(WebKitWebView* view, WebKitLoadEvent event, gpointer course) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  run_then(view, static_cast<Course*>(course)->whole,
           +[](WebKitWebView* view, gpointer course) {
             say("home-whole");
             run_then(view, static_cast<Course*>(course)->settled,
                      +[](WebKitWebView*, gpointer) {
                        say("home-settled");
                        gtk_main_quit();
                      },
                      course);
           },
           course);
}

void serve_empty_page(WebKitURISchemeRequest* request, gpointer) {
  static const char kPage[] = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>";
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

const char* content_type(std::string_view path) {
  static constexpr std::pair<std::string_view, const char*> kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}, {".woff2", "font/woff2"},
      {".svg", "image/svg+xml"}, {".png", "image/png"}, {".json", "application/json"},
  };
  for (const auto& [ending, type] : kTypes) {
    if (path.ends_with(ending)) return type;
  }
  return "application/octet-stream";
}

// The files of the folder in `dir`; without the program's content-security policy, so
// the pages' nonce placeholders stay as they are and mean nothing.
void serve_pages(WebKitURISchemeRequest* request, gpointer dir) {
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  std::ifstream file;
  if (path.find("..") == std::string_view::npos) {
    file.open(*static_cast<std::string*>(dir) + std::string(path), std::ios::binary);
  }
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page %s", std::string(path).c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const gsize size = body.size();
  GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type(path));
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool idle = false;
  std::string pages;  // empty: the bare page
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--idle") == 0) {
      idle = true;
    } else if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc) {
      pages = argv[++i];
    } else {
      g_printerr("usage: %s [--pages DIR] [--idle]\n", argv[0]);
      return 2;
    }
  }
  using quembly_lib::config::kOrigin;
  using quembly_lib::config::kScheme;
  WebKitWebContext* context = webkit_web_context_new();
  const std::string scheme(pages.empty() ? "floor" : kScheme);
  const std::string origin(pages.empty() ? "floor://localhost" : kOrigin);
  if (pages.empty()) {
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_empty_page, nullptr, nullptr);
  } else {
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_pages, &pages, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                   quembly_lib::kAccelerationPolicy);
  gtk_container_add(GTK_CONTAINER(window), view);
  // The bare page's second frame, as the first frame's script run once more.
  static Course bare{quembly_lib::windows::kFirstFrameScript, quembly_lib::windows::kFirstFrameScript};
  static Course built{quembly_lib::windows::kHomeWholeScript, quembly_lib::windows::kHomeSettledScript};
  if (!idle) g_signal_connect(view, "load-changed", G_CALLBACK(quit_after), pages.empty() ? &bare : &built);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (origin + "/index.html").c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
