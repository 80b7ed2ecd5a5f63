// The per-address keys the server's limits count clients by, in this process.
#include <gtest/gtest.h>

#include <utility>

#include "net/serve.hpp"

namespace plavo_sync::testing {
namespace {

// Bytes 8 to 15 of an IPv6 address are zeroed before it is printed, so both addresses under
// 2001:db8:1:2 share a key while 2001:db8:1:3::1 gets another; ::1 has no exception and becomes
// ::/64.
TEST(ClientKey, OneHostOneKey) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.9", "127.0.0.9"},
      {"::ffff:127.0.0.9", "127.0.0.9"},  // an IPv4 client of a dual-stack socket
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  // The key comes back as a std::string, so text is compared, not pointers; a failed row is named
  // by its address and the loop goes on.
  for (const auto& [address, key] : cases) EXPECT_EQ(client_key(address), key) << address;
}

// Zeroing starts at byte 6 here, so the fourth group, 2 or ffff, drops out as well.
TEST(ClientKey, TheSixtyFoursOfOneFortyEightAreOneNetwork) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.9", "127.0.0.9"},
      {"::ffff:127.0.0.9", "127.0.0.9"},
      {"2001:db8:1:2::1", "2001:db8:1::/48"},
      {"2001:db8:1:ffff:aaaa::1", "2001:db8:1::/48"},
      {"2001:db8:2::1", "2001:db8:2::/48"},
      {"not an address", "not an address"},
  };
  for (const auto& [address, network] : cases) EXPECT_EQ(client_network(address), network) << address;
}

}  // namespace
}  // namespace plavo_sync::testing
