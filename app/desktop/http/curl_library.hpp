// libcurl, opened on its first use instead of linked. With it come OpenSSL, GnuTLS
// (through librtmp), libssh2, LDAP and SASL: thirteen libraries whose loading and
// constructors every start paid (a start without a display, which ends at GTK's refusal:
// 122-143 ms linked, 105-113 ms so), and whose pages held 4.3 MiB of the idle program's
// main process, which makes no request until the account, sync or the updater asks.
//
// Safe from any thread; the library is opened once and never closed.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace quembly_lib::http {

// The libcurl functions the program calls, each the library's own.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

// The library, opened by the first call (not started: its users call global_init before
// their first transfer); or why it could not be opened, the same text for every call.
const std::expected<CurlLibrary, std::string>& curl_library();

}  // namespace quembly_lib::http
