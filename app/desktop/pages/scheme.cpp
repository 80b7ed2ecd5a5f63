/*
 * Turns a request path into a complete response: it cuts the path, finds and decompresses the
 * asset, then fills in the nonce and policy for pages. The caller makes a nonce with new_nonce and
 * passes it to serve, which puts the same value in the body and the policy.
 */
#include "pages/scheme.hpp"

#include <sodium.h>

#include "config/config.hpp"

namespace quembly_lib::scheme {

Response serve(const assets::EmbeddedSet& set, std::string_view path, std::string_view nonce) {
  Response response;
  const auto cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  const assets::Entry* entry = assets::lookup(set, path);
  if (!entry) {
    response.status = 404;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "not found";
    return response;
  }
  auto body = assets::read(set, *entry);
  if (!body) {
    response.status = 500;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "damaged asset";
    return response;
  }
  response.content_type = std::string(assets::content_type(entry->key));
  // Tests the key found, not the path asked for: "/tasks/today" answered by "/index.html" is still
  // a page and needs its policy.
  if (entry->key.ends_with(".html")) {
    bool replaced = false;
    const std::string_view placeholder = config::kStyleNoncePlaceholder;
    for (auto at = body->find(placeholder); at != std::string::npos; at = body->find(placeholder, at)) {
      body->replace(at, placeholder.size(), nonce);
      // Continues after the inserted nonce, so the inserted text is never searched again.
      at += nonce.size();
      replaced = true;
    }
    response.policy = config::page_policy(set.script_hashes, replaced ? std::optional(nonce) : std::nullopt);
  }
  response.body = std::move(*body);
  return response;
}

std::string new_nonce() {
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  // 16 bytes give 24 base64 characters; the macro also counts the closing zero, so the array holds
  // 25.
  char text[sodium_base64_ENCODED_LEN(16, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
  return text;
}

}  // namespace quembly_lib::scheme
