/*
 * Finds an embedded web file by request path, decompresses it and names its content type. A
 * request goes through lookup, which makes up to three binary searches, and the entry found goes
 * to read with the same set, because its offset counts into that set's blob. No state is kept
 * between calls.
 */
#include "pages/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace quembly_lib::assets {

namespace {

const Entry* find_exact(const EmbeddedSet& set, std::string_view key) {
  // The search relies on the entries being sorted by plain byte order; in an unsorted table it
  // could miss a key that is there. lower_bound gives the first key not less than the wanted one,
  // hence the equality check after it.
  auto it = std::lower_bound(set.entries.begin(), set.entries.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  if (it == set.entries.end() || it->key != key) return nullptr;
  return &*it;
}

}  // namespace

const Entry* lookup(const EmbeddedSet& set, std::string_view path) {
  if (const Entry* e = find_exact(set, path)) return e;
  // Trailing slashes go first so the joined key has no double slash: "/docs/" becomes
  // "/docs/index.html", and "/" becomes empty, then "/index.html".
  std::string with_index(path);
  while (!with_index.empty() && with_index.back() == '/') with_index.pop_back();
  with_index += "/index.html";
  if (const Entry* e = find_exact(set, with_index)) return e;
  return find_exact(set, "/index.html");
}

std::optional<std::string> read(const EmbeddedSet& set, const Entry& entry) {
  std::string plain(entry.plain_size, '\0');
  // In: the room in the buffer. Out: the bytes written. Longer data makes the decoder fail;
  // shorter data is caught by the comparison with plain_size.
  std::size_t size = plain.size();
  if (entry.plain_size == 0) return plain;
  auto status = BrotliDecoderDecompress(entry.size, set.blob + entry.offset, &size,
                                        reinterpret_cast<uint8_t*>(plain.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != entry.plain_size) return std::nullopt;
  return plain;
}

std::string_view content_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  // A dot before the last slash belongs to a folder name, as in "/dir.v2/file".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view ext = key.substr(dot);
  for (const auto& [suffix, type] : kTypes) {
    // Only the key's letters are lowered, so suffixes in the table must be lower case.
    if (suffix.size() == ext.size() &&
        std::equal(ext.begin(), ext.end(), suffix.begin(),
                   [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; })) {
      return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace quembly_lib::assets
