/*
 * Loads libcurl at run time and fills a table of function pointers from it. The first call to
 * curl_library() opens the library and looks up each function by name; the outcome, table or error
 * text, is kept for later calls. The table is handed out only when every lookup succeeded, so
 * callers need to check the result once and not each pointer.
 */
#include "http/curl_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace quembly_lib::http {

namespace {

// The name the build's libcurl (libcurl4-openssl-dev) is linked by elsewhere.
constexpr const char* kLibraryName = "libcurl.so.4";

// Keeps only the first name that was not found; later lookups still run but leave the error as it
// is.
template <typename Function>
void resolve(void* handle, const char* name, Function& slot, std::string& missing) {
  // The cast is unchecked: the name passed in must be the function whose type the slot has, or
  // calls through it are undefined.
  slot = reinterpret_cast<Function>(::dlsym(handle, name));
  if (!slot && missing.empty()) missing = name;
}

std::expected<CurlLibrary, std::string> open_library() {
  // RTLD_NOW binds the library's symbols here, so an unresolved one fails this call and not a
  // later request.
  void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(fmt::format("не удалось загрузить {}: {}", kLibraryName, ::dlerror()));
  CurlLibrary lib{};
  std::string missing;
  resolve(handle, "curl_global_init", lib.global_init, missing);
  resolve(handle, "curl_easy_init", lib.easy_init, missing);
  resolve(handle, "curl_easy_setopt", lib.easy_setopt, missing);
  resolve(handle, "curl_easy_perform", lib.easy_perform, missing);
  resolve(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
  resolve(handle, "curl_easy_reset", lib.easy_reset, missing);
  resolve(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
  resolve(handle, "curl_easy_strerror", lib.easy_strerror, missing);
  resolve(handle, "curl_share_init", lib.share_init, missing);
  resolve(handle, "curl_share_setopt", lib.share_setopt, missing);
  resolve(handle, "curl_share_cleanup", lib.share_cleanup, missing);
  resolve(handle, "curl_slist_append", lib.slist_append, missing);
  resolve(handle, "curl_slist_free_all", lib.slist_free_all, missing);
  resolve(handle, "curl_url", lib.url, missing);
  resolve(handle, "curl_url_set", lib.url_set, missing);
  resolve(handle, "curl_url_get", lib.url_get, missing);
  resolve(handle, "curl_url_strerror", lib.url_strerror, missing);
  resolve(handle, "curl_url_cleanup", lib.url_cleanup, missing);
  resolve(handle, "curl_free", lib.free, missing);
  // The handle stays open for the life of the process: the functions are used to the end.
  if (!missing.empty()) return std::unexpected(fmt::format("в {} нет функции {}", kLibraryName, missing));
  return lib;
}

}  // namespace

const std::expected<CurlLibrary, std::string>& curl_library() {
  // Initialisation of a local static is thread-safe: simultaneous first callers wait for a single
  // open_library(). A failure is stored as well, so it is not retried until the program restarts.
  static const std::expected<CurlLibrary, std::string> library = open_library();
  return library;
}

}  // namespace quembly_lib::http
