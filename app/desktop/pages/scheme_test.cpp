/*
 * Checks whole responses from serve, covering status, content type, body and policy, and the form
 * of new_nonce. Files compresses the given texts into a blob and lends it out as an embedded set,
 * so it must live as long as the set is used.
 */
#include "pages/scheme.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

#include "config/config.hpp"

namespace quembly_lib::scheme {
namespace {

// Keeps the blob, keys and hashes that the set only points to. The keys must be given in ascending
// order, because lookup searches them by halves.
struct Files {
  std::string blob;
  std::vector<std::string> keys;
  std::vector<assets::Entry> entries;
  std::vector<std::string_view> hashes = {"'sha256-abc='"};
  Files(std::vector<std::pair<std::string, std::string>> files) {
    for (auto& [k, text] : files) {
      std::string packed(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
      std::size_t size = packed.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                            reinterpret_cast<const uint8_t*>(text.data()), &size,
                            reinterpret_cast<uint8_t*>(packed.data()));
      keys.push_back(k);
      entries.push_back({{}, blob.size(), size, text.size()});
      blob.append(packed.data(), size);
    }
    // Runs after the last key is stored, since growing the vector can move short strings and leave
    // earlier views dangling.
    for (std::size_t i = 0; i < keys.size(); ++i) entries[i].key = keys[i];
  }
  assets::EmbeddedSet set() const { return {entries, hashes, reinterpret_cast<const unsigned char*>(blob.data())}; }
};

TEST(Scheme, PagesCarryThePolicyAndTheirNonce) {
  const Files files({{"/assets/main-1.js", "x()"},
                     {"/index.html", "<style nonce=\"__PLAVO_NONCE__\">a{}</style><style nonce=\"__PLAVO_NONCE__\">"},
                     {"/tray.html", "<p>tray</p>"}});
  const auto set = files.set();

  // The query must be dropped before lookup; the page has two placeholders, so the body check also
  // proves that replacing does not stop at the first.
  const Response index = serve(set, "/index.html?x=1", "N1");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(index.body, "<style nonce=\"N1\">a{}</style><style nonce=\"N1\">");
  // The expected value comes from page_policy itself, so this checks which hashes and nonce serve
  // passes on, not the wording of the policy.
  EXPECT_EQ(index.policy, config::page_policy(files.hashes, "N1"));

  const Response tray = serve(set, "/tray.html", "N2");
  EXPECT_EQ(tray.body, "<p>tray</p>");
  EXPECT_EQ(tray.policy, config::page_policy(files.hashes, std::nullopt)) << "no placeholder, no nonce";

  const Response script = serve(set, "/assets/main-1.js", "N3");
  EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(script.body, "x()");
  EXPECT_FALSE(script.policy);

  // No such key exists, so the main page answers with status 200 and still gets this request's
  // nonce.
  const Response deep_link = serve(set, "/tasks/today", "N4");
  EXPECT_EQ(deep_link.status, 200);
  EXPECT_NE(deep_link.body.find("N4"), std::string::npos);
}

TEST(Scheme, MissingMainPageIsNotFound) {
  const Files files(std::vector<std::pair<std::string, std::string>>{{"/tray.html", "t"}});
  EXPECT_EQ(serve(files.set(), "/nothing", "n").status, 404);
}

TEST(Scheme, NoncesAreFreshAndBase64) {
  const std::string a = new_nonce();
  const std::string b = new_nonce();
  // 16 bytes are five groups of three and one left over: six groups of four characters, padding
  // included.
  EXPECT_EQ(a.size(), 24u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace quembly_lib::scheme
