/*
 * Pins the policy strings byte for byte, the exact matching of the hidden flag, and a few pixels
 * of the drawn icon. The expected policies are written out in full instead of being built from the
 * constants, so a change to a directive has to be repeated here on purpose.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quembly_lib::config {
namespace {

TEST(PagePolicy, NineDirectivesInOrder) {
  EXPECT_EQ(page_policy({}, std::nullopt),
            "default-src 'self'; img-src 'self' asset: data: blob:; style-src 'self' 'unsafe-inline'; "
            "font-src 'self'; script-src 'self'; connect-src 'self' ipc:; object-src 'none'; base-uri 'self'; "
            "form-action 'none'");
}

TEST(PagePolicy, NonceJoinsStylesAndHashesJoinScripts) {
  const std::vector<std::string_view> hashes = {"'sha256-AAA='", "'sha256-BBB='"};
  const std::string policy = page_policy(hashes, "n0nce");
  // The separators on both sides make this match the whole directive, so an extra source or a
  // different order fails too.
  EXPECT_NE(policy.find("; style-src 'self' 'unsafe-inline' 'nonce-n0nce'; "), std::string::npos) << policy;
  EXPECT_NE(policy.find("; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; "), std::string::npos) << policy;
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
}

TEST(PagePolicy, DevelopmentPolicyAddsInlineScriptsAndTheDevServer) {
  EXPECT_EQ(development_policy(),
            "default-src 'self'; img-src 'self' asset: data: blob:; style-src 'self' 'unsafe-inline'; "
            "font-src 'self'; script-src 'self' 'unsafe-inline'; connect-src 'self' ipc: ws://localhost:1420 "
            "http://localhost:1420 ws://127.0.0.1:1420 http://127.0.0.1:1420; object-src 'none'; base-uri 'self'; "
            "form-action 'none'");
}

TEST(HiddenFlag, OnlyTheExactArgumentCounts) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  // The lone "--hidden" shows that the first argument is examined like the others, and the empty
  // list shows that no arguments means a visible start.
  const Case cases[] = {
      {{"/usr/bin/plavo"}, false},
      {{"/usr/bin/plavo", "--hidden"}, true},
      {{"/usr/bin/plavo", "--automation", "--hidden"}, true},
      {{"/usr/bin/plavo", "--Hidden"}, false},
      {{"/usr/bin/plavo", "--hidden=1"}, false},
      {{"/usr/bin/plavo", "--hiddenx"}, false},
      {{"/usr/bin/plavo", "-hidden"}, false},
      {{"/usr/bin/plavo", " --hidden"}, false},
      {{"--hidden"}, true},
      {{}, false},
  };
  for (const auto& c : cases) {
    // The failure message names the second argument, so the size is checked first: two of the
    // cases have fewer than two.
    EXPECT_EQ(has_hidden_flag(c.args), c.hidden) << (c.args.size() > 1 ? c.args[1] : "");
  }
}

TEST(Context, DrawnIconIsATileWithTransparentCorners) {
  const Context context = build_context();
  ASSERT_TRUE(context.default_icon);
  const auto& rgba = context.default_icon->rgba;
  // Byte 3 is the alpha of pixel (0, 0), whose centre lies 3.54 from the inner square, beyond the
  // radius of 3.
  EXPECT_EQ(rgba[3], 0) << "corner pixel is transparent";
  // Pixel x = 1, y = 8. The bar crossing row 8 starts at column 5, and the distance of 1.5 is
  // below the 2.5 where the edge fade begins, so the plain tile colour is expected at full alpha.
  const std::size_t centre = (8 * 16 + 1) * 4;  // inside the tile, left of the bars
  EXPECT_EQ(rgba[centre + 0], 0x0f);
  EXPECT_EQ(rgba[centre + 1], 0x76);
  EXPECT_EQ(rgba[centre + 2], 0x6e);
  EXPECT_EQ(rgba[centre + 3], 0xff);
}

}  // namespace
}  // namespace quembly_lib::config
