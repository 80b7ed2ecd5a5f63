// Answers for requests to the program's own origin (plavo://localhost/…), made from
// the embedded assets. Pages get the production content-security policy as a
// response header, with a fresh style nonce when the page has nonce placeholders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pages/assets.hpp"

namespace quembly_lib::scheme {

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> policy;  // Content-Security-Policy, for pages
};

// The answer for a request path. `nonce` is used only when the page holds the
// placeholder; 404 only when not even "/index.html" exists, 500 for damaged data.
Response serve(const assets::EmbeddedSet& set, std::string_view path, std::string_view nonce);

// A fresh nonce: 16 random bytes, base64.
std::string new_nonce();

}  // namespace quembly_lib::scheme
