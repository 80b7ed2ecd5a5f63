// The engine's floor for the start-up benchmark: a bare WebKitGTK window, drawing as the
// program's views do, that loads an empty page from a custom scheme and ends after its
// first two frames. With "--idle" it stays open instead (the floor of the idle-memory
// benchmark) until a signal ends it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "windows/acceleration.hpp"

namespace {

void quit_after_first_paint(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // evaluate_javascript answers as soon as the script hands back its Promise; an async
  // function body is awaited, so the answer comes only after two frames were drawn.
  webkit_web_view_call_async_javascript_function(
      view, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;", -1,
      nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value) g_object_unref(value);
        gtk_main_quit();
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool idle = argc > 1 && std::strcmp(argv[1], "--idle") == 0;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "floor",
      [](WebKitURISchemeRequest* request, gpointer) {
        static const char kPage[] = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>";
        GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
        webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
        g_object_unref(stream);
      },
      nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                   quembly_lib::kAccelerationPolicy);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (!idle) g_signal_connect(view, "load-changed", G_CALLBACK(quit_after_first_paint), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
