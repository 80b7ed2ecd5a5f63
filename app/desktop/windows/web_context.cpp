#include "windows/web_context.hpp"

#include <malloc.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "config/config.hpp"
#include "pages/assets.hpp"
#include "pages/scheme.hpp"

namespace quembly_lib::windows {

namespace {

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

// glibc's allocator keeps what a process frees for later use: past the trim threshold at
// the top of its heap, which it raises on its own up to 32 MiB as larger blocks come and
// go, and in one arena per thread that allocated. The engine's web process frees much of
// what the start-up allocated (fonts, styles, the first layouts) and then idled on it:
// with the threshold held at 128 KiB and one arena, the idle tree measured 7 MiB less
// (bench_startup, BM_IdleMemory, pages counted once), nearly all of it the web process's
// heap. The engine's own allocator serves most of its objects; this is for the libraries
// below it.
constexpr int kTrimThreshold = 128 * 1024;
constexpr int kArenas = 1;

}  // namespace

std::string allocator_tunables(const char* given) {
  const std::string ours = fmt::format("glibc.malloc.trim_threshold={}:glibc.malloc.arena_max={}", kTrimThreshold, kArenas);
  if (!given || !*given) return ours;
  // A program started again by this one finds them there already.
  if (std::string_view(given).starts_with(ours)) return given;
  return ours + ":" + given;
}

void tune_allocator() {
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_ARENA_MAX, kArenas);
  setenv("GLIBC_TUNABLES", allocator_tunables(std::getenv("GLIBC_TUNABLES")).c_str(), 1);
}

WebKitWebContext* make_web_context(Windows& windows, const std::filesystem::path& data_dir) {
  // Before the first data manager exists: the network process takes its settings then.
  WebKitMemoryPressureSettings* pressure = memory_pressure_settings();
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", (data_dir / "webview").c_str(), "base-cache-directory",
      (std::filesystem::path(g_get_user_cache_dir()) / config::kIdentifier).c_str(), nullptr);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager,
                                                  "memory-pressure-settings", pressure, nullptr));
  g_object_unref(data_manager);
  webkit_memory_pressure_settings_free(pressure);
  // One local page and its two small companions, never navigated back to. The document
  // viewer's model keeps no resource nobody holds, so what the preload scanner and the
  // module preloads had fetched was dropped before the page asked for it: the main
  // script and sheet and the window and bindings scripts each came twice through the
  // scheme handler (14 requests to Home instead of 10). The document browser's model
  // keeps them until used; the idle tree's PSS measured the same with either.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  webkit_web_context_register_uri_scheme(context, std::string(config::kScheme).c_str(), on_scheme_request, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(config::kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(config::kScheme).c_str());
  if (windows.automation()) {
    // Only under the test flag may a WebDriver session drive the pages.
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, std::string(config::kProductName).c_str());
                       webkit_application_info_set_version(info, 1, 0, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer windows) -> WebKitWebView* {
                                          AppWindow* main = static_cast<Windows*>(windows)->find_window("main");
                                          return main ? main->view : nullptr;
                                        }),
                                        self);
                     }),
                     &windows);
  }
  return context;
}

}  // namespace quembly_lib::windows
