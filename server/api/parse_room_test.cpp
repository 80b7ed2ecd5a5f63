// What the JSON parser holds is taken from the budget before it holds it: the room asked is
// measured here against what the parser really allocates, by this program's own operator
// new, for bodies as wide and as deep as their forms allow.
#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "api/wire.hpp"
#include "http/http.hpp"
#include "testing/harness.hpp"

namespace {

// Counted only on the thread that measures, between start and stop.
thread_local bool counting = false;
thread_local long long live = 0, peak = 0;

void note_new(void* p) {
  if (!counting || !p) return;
  live += static_cast<long long>(::malloc_usable_size(p));
  peak = std::max(peak, live);
}
void note_delete(void* p) {
  if (counting && p) live -= static_cast<long long>(::malloc_usable_size(p));
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note_new(p);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  note_delete(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace plavo_sync {
namespace {

using testing::nested;

constexpr JsonWidth kPush{.items = 500, .too_many_items = "batch_too_large"};

// The most the parser held at once while it read `body` (malloc's own sizes, which include
// what it rounds up), and the room it asked for first.
struct Measured {
  long long held = 0;
  std::size_t asked = 0;
};
Measured measure(const std::string& body, JsonWidth width) {
  Measured m;
  const auto take = [&m](std::size_t bytes) {
    m.asked += bytes;
    return true;
  };
  live = peak = 0;
  counting = true;
  {
    const json value = parse_body(body, width, take);
    EXPECT_TRUE(value.is_object());
  }
  counting = false;
  m.held = peak;
  return m;
}

std::string records_of(int count, const std::string& ciphertext) {
  std::string body = R"({"records":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    body += R"({"record_id":"record-)" + std::to_string(i) + R"(","base_version":0,"key_id":"AAAAAAAAAAAAAAAAAAAAAA==",)" +
            R"("ciphertext":")" + ciphertext + R"(","deleted":false})";
  }
  return body + "]}";
}

// An object of 16 members of keys too long to be kept in place, each another such object.
std::string keyed(int levels) {
  if (levels == 0) return "0";
  const std::string inner = keyed(levels - 1);
  std::string out = "{";
  for (int i = 0; i < 16; ++i) out += std::string(i ? "," : "") + "\"a-key-longer-than-fifteen-" + std::to_string(i) + "\":" + inner;
  return out + "}";
}

// Each body as wide and deep as its form lets it be; spaced, it goes to the full parser,
// which also keeps every key once more to find a repeated one.
TEST(ParseRoom, WhatTheParserHoldsIsNeverMoreThanTheRoomItAskedFirst) {
  const std::string ciphertext(136, 'Q');
  const struct {
    const char* name;
    std::string body;
    JsonWidth width;
  } cases[] = {
      {"a push of 500 records", records_of(500, ciphertext), kPush},
      {"a push of 500 records, spaced", "{ " + records_of(500, ciphertext).substr(1), kPush},
      {"numbers 16 wide, five arrays deep", R"({"records":)" + nested(5, "0") + "}", kPush},
      {"numbers 16 wide, spaced", R"({ "records" : )" + nested(4, "0") + "}", kPush},
      {"short strings 16 wide", R"({"records":)" + nested(4, "\"a\"") + "}", kPush},
      {"strings too long to be kept in place", R"({"records":)" + nested(3, "\"" + std::string(40, 'x') + "\"") + "}", kPush},
      {"empty objects 16 wide", R"({"records":)" + nested(4, "{}") + "}", kPush},
      {"long keys, 16 members at every level", keyed(4), {}},
      {"long keys, spaced", "{ " + keyed(4).substr(1), {}},
  };
  for (const auto& c : cases) {
    const Measured m = measure(c.body, c.width);
    std::printf("[ figures  ] %s: %zu bytes of body, the parser held %lld, asked %zu\n", c.name, c.body.size(), m.held,
                m.asked);
    EXPECT_GT(m.held, 0) << c.name;
    EXPECT_LE(m.held, static_cast<long long>(m.asked)) << c.name;
  }
}

// A member's own allocations as the parsers make them, its node in the object and its key's
// copy in the set that finds a repeated one, fit what each member is counted at (keys kept
// in place; a longer key is a string besides, counted as one). The bodies above cannot
// show this term alone: what their text and strings are counted at covers most of it.
TEST(ParseRoom, AMembersNodesFitWhatAMemberIsCounted) {
  constexpr int kMembers = 16;
  std::vector<std::string> keys;
  for (int i = 0; i < kMembers; ++i) keys.push_back("k" + std::to_string(i));
  live = peak = 0;
  counting = true;
  {
    json::object_t object;
    std::set<std::string> seen;
    for (const std::string& key : keys) {
      seen.insert(key);
      object.emplace(key, json(0));
    }
  }
  counting = false;
  std::printf("[ figures  ] %lld bytes a member, counted at %zu\n", peak / kMembers, kParsedMemberBytes);
  EXPECT_GT(peak, 0);
  EXPECT_LE(peak / kMembers, static_cast<long long>(kParsedMemberBytes));
}

// A push as large as its limit allows, of records as large as they may be, asks for less
// than an eighth of the budget with its own body: an honest push is never refused for what
// its parse costs.
TEST(ParseRoom, AnHonestPushOfTheLargestRecordsAsksLittleMoreThanItsText) {
  // Five ciphertexts of 1 MiB, as base64.
  const std::string plain = records_of(5, std::string(1'398'104, 'Q'));
  ASSERT_LT(plain.size(), kRecordsBodyLimit);
  for (const std::string& body : {plain, "{ " + plain.substr(1)}) {
    const Measured m = measure(body, kPush);
    std::printf("[ figures  ] %zu bytes of body: the parser held %lld, asked %zu\n", body.size(), m.held, m.asked);
    EXPECT_LE(m.held, static_cast<long long>(m.asked));
    EXPECT_LT(body.size() + m.asked, 32u * 1024 * 1024);
  }
}

// Where the room is refused the body is not parsed: 503 server_busy, nothing built.
TEST(ParseRoom, ARefusedRoomRefusesTheBodyUnparsed) {
  const std::string body = R"({"records":)" + nested(4, "0") + "}";
  std::size_t asked = 0;
  live = peak = 0;
  counting = true;
  try {
    parse_body(body, kPush, [&](std::size_t bytes) {
      asked = bytes;
      return false;
    });
    counting = false;
    ADD_FAILURE() << "parsed without room";
  } catch (const ApiError& e) {
    counting = false;
    EXPECT_EQ(e.status, 503);
    EXPECT_EQ(e.code, "server_busy");
    EXPECT_TRUE(e.retry_after_s.has_value());
  }
  EXPECT_GT(asked, body.size());
  EXPECT_LT(peak, 4096) << "the parser built the body it had no room for";
}

}  // namespace
}  // namespace plavo_sync
