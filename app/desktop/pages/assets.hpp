// The embedded web files: every page, script, style sheet and font that a window
// loads, held Brotli-compressed in the executable and decompressed on request.
//
// The set is built at compile time (pack_assets.cpp) and is read-only; any thread may
// look things up in it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quembly_lib::assets {

struct Entry {
  std::string_view key;  // absolute request path, "/index.html"
  std::size_t offset;    // into the blob
  std::size_t size;      // compressed bytes
  std::size_t plain_size;
};

struct EmbeddedSet {
  std::span<const Entry> entries;  // sorted by key
  // "'sha256-…'" of every ".js" file, for the script directive of the pages' policy.
  std::span<const std::string_view> script_hashes;
  const unsigned char* blob;
};

// The set compiled into this program.
const EmbeddedSet& embedded();

// The entry for a request path: the exact key, else the path with "/index.html"
// appended, else "/index.html". Query and fragment are not part of the path.
const Entry* lookup(const EmbeddedSet& set, std::string_view path);

// The plain bytes of an entry; nothing when the compressed data is damaged.
std::optional<std::string> read(const EmbeddedSet& set, const Entry& entry);

// The content type for a key's extension; "application/octet-stream" when unknown.
std::string_view content_type(std::string_view key);

}  // namespace quembly_lib::assets
