// The engine's floor for the start-up benchmark: a bare WebKitGTK window that loads an
// empty page from a custom scheme and ends after its first two frames.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "floor",
      [](WebKitURISchemeRequest* request, gpointer) {
        // The stream reads this array in place and gets no free function, so the array must be
        // static to outlive the handler. The size minus one leaves out the closing NUL.
        static const char kPage[] = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>";
        GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
        webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
        // The request holds its own reference to the stream by now, so only the local one is
        // dropped.
        g_object_unref(stream);
      },
      nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  // The unary plus turns the lambda into a plain function pointer, which the G_CALLBACK cast
  // needs. The signal fires for several load stages, hence the check for the last one.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     webkit_web_view_evaluate_javascript(
                         v, "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))", -1,
                         nullptr, nullptr, nullptr, +[](GObject*, GAsyncResult*, gpointer) { gtk_main_quit(); },
                         nullptr);
                   }),
                   nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
