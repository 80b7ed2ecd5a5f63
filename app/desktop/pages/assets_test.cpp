/*
 * Checks path lookup, decompression and content types against small sets compressed in memory.
 * Each lookup or read test builds a Fixture, takes a set from it and passes that to the functions
 * under test. The set only borrows the fixture's memory, so the fixture has to outlive it.
 */
#include "pages/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quembly_lib::assets {
namespace {

// A small set built the way the packer builds it.
struct Fixture {
  std::string blob;
  std::vector<Entry> entries;
  std::vector<std::string> keys;

  // Files must be listed in ascending key order, since nothing here sorts them and lookup searches
  // by halves.
  explicit Fixture(const std::vector<std::pair<std::string, std::string>>& files) {
    keys.reserve(files.size());
    for (const auto& [key, text] : files) {
      std::string packed(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
      // Holds the buffer's capacity before the call and the compressed length after it; only that
      // many bytes join the blob, so the next entry's offset is the blob's size at that point.
      std::size_t size = packed.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                            reinterpret_cast<const uint8_t*>(text.data()), &size,
                            reinterpret_cast<uint8_t*>(packed.data()));
      keys.push_back(key);
      entries.push_back(Entry{{}, blob.size(), size, text.size()});
      blob.append(packed.data(), size);
    }
    // Keys are set only once the vector is complete. A short string may keep its characters inside
    // the string object, so a view taken earlier would dangle if the vector moved its elements.
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].key = keys[i];
  }
  EmbeddedSet set() const {
    return EmbeddedSet{entries, {}, reinterpret_cast<const unsigned char*>(blob.data())};
  }
};

TEST(AssetLookup, ExactKeyThenIndexOfTheFolderThenTheMainPage) {
  const Fixture f({{"/assets/main-1a2b.js", "console.log(1)"},
                   {"/docs/index.html", "docs"},
                   {"/index.html", "<!doctype html>main"},
                   {"/tray.html", "tray"}});
  const auto set = f.set();
  struct Case {
    const char* path;
    const char* key;
  };
  // A missing script also gets the main page, not a null entry, and "/TRAY.html" shows that keys
  // are matched with case.
  const Case cases[] = {
      {"/index.html", "/index.html"},
      {"/tray.html", "/tray.html"},
      {"/assets/main-1a2b.js", "/assets/main-1a2b.js"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/", "/index.html"},
      {"/timeline/today", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"/TRAY.html", "/index.html"},
      {"", "/index.html"},
  };
  for (const auto& c : cases) {
    const Entry* e = lookup(set, c.path);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->key, c.key) << c.path;
  }
}

TEST(AssetLookup, NothingWithoutAMainPage) {
  const Fixture f(std::vector<std::pair<std::string, std::string>>{{"/tray.html", "tray"}});
  EXPECT_EQ(lookup(f.set(), "/mini.html"), nullptr);
  EXPECT_NE(lookup(f.set(), "/tray.html"), nullptr);
}

TEST(AssetRead, DecompressesExactBytesAndRejectsDamage) {
  std::string big;
  // Cyrillic letters take two bytes each in UTF-8, so this checks that sizes count bytes: 5000
  // lines make 88890 bytes.
  for (int i = 0; i < 5000; ++i) big += "строка " + std::to_string(i) + "\n";
  Fixture f(std::vector<std::pair<std::string, std::string>>{{"/a.txt", big}, {"/empty.txt", ""}, {"/index.html", "<p>x</p>"}});
  auto set = f.set();
  EXPECT_EQ(read(set, *lookup(set, "/a.txt")), big);
  EXPECT_EQ(read(set, *lookup(set, "/empty.txt")), "");
  EXPECT_EQ(read(set, *lookup(set, "/index.html")), "<p>x</p>");

  // Changes one byte in the middle of the compressed "/a.txt". The check needs this to break the
  // stream or change its decoded length, the two things read looks at.
  f.blob[f.entries[0].offset + f.entries[0].size / 2] ^= 0x5a;
  set = f.set();
  EXPECT_EQ(read(set, f.entries[0]), std::nullopt);
}

TEST(AssetTypes, ByExtensionIgnoringCase) {
  // Covers the last dot deciding: "/archive.tar.gz" is looked up as ".gz", which the table lacks.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/main-x.js", "text/javascript; charset=utf-8"},
      {"/assets/main-x.css", "text/css; charset=utf-8"},
      {"/fonts/inter.woff2", "font/woff2"},
      {"/icon.PNG", "image/png"},
      {"/pic.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/LICENSE", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type(key), type) << key;
}

}  // namespace
}  // namespace quembly_lib::assets
