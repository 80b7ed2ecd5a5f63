/*
 * Checks when a connection may go on after a refused request, and which Transfer-Encoding headers
 * count as readable. Each row of a table is one call of a pure function, with the row's name
 * traced into its failure message. The checks do not end the test, so one failing row leaves the
 * rest to run.
 */
#include "http/request_outcome.hpp"

#include <gtest/gtest.h>

namespace plavo_sync {
namespace {

// The rows fill `body` by position: read_whole, header_done, length, buffered, uncertain. A change
// to the order of UnreadBody's members changes what they mean.
struct RestCase {
  const char* name;
  UnreadBody body;
  bool skip, drain;
  Rest rest;
};

// A refused request's connection goes on only when its next request cannot be mistaken for
// the rest of this one's body.
TEST(RefusedRest, TheConnectionGoesOnOnlyWhenTheBodysEndIsKnown) {
  constexpr std::uint64_t kMax = kMaxDrainBytes;
  // The limit is on what is still to come, not on the length: kMax + 40 with 40 buffered leaves
  // exactly kMax and is drained, while kMax + 41 leaves one byte more and closes.
  const RestCase cases[] = {
      {"no body, read whole", {true, true, std::nullopt, 0, false}, false, false, Rest::Read},
      {"came whole, not to be skipped", {false, true, 100, 100, false}, false, false, Rest::Close},
      {"came whole with its header", {false, true, 100, 150, false}, true, false, Rest::Skipped},
      {"part came, not to be drained", {false, true, 100, 40, false}, true, false, Rest::Close},
      {"a small rest, drained", {false, true, kMax + 40, 40, false}, true, true, Rest::Drained},
      {"a rest one byte too large", {false, true, kMax + 41, 40, false}, true, true, Rest::Close},
      {"chunked: no length", {false, true, std::nullopt, 0, true}, true, true, Rest::Close},
      {"waits for 100 Continue", {false, true, 100, 0, true}, true, true, Rest::Close},
      {"the header not whole", {false, false, 100, 100, false}, true, true, Rest::Close},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused_rest(c.body, c.skip, c.drain), c.rest);
  }
}

// Each entry of `fields` becomes a header of its own, so a list in one field and the same list
// over two are told apart.
struct CodingCase {
  const char* name;
  std::vector<const char*> fields;
  bool readable;
};

TEST(ReadableCoding, OnlyChunkedAloneIsRead) {
  const CodingCase cases[] = {
      {"none", {}, true},
      {"chunked", {"chunked"}, true},
      {"chunked, other spelling and blanks", {" Chunked\t"}, true},
      {"empty members around chunked", {", chunked ,"}, true},
      {"gzip", {"gzip"}, false},
      {"identity", {"identity"}, false},
      {"chunked twice in one field", {"chunked, chunked"}, false},
      {"chunked in two fields", {"chunked", "chunked"}, false},
      {"gzip then chunked", {"gzip, chunked"}, false},
      {"chunked then gzip, in two fields", {"chunked", "gzip"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    for (const char* value : c.fields) req.headers.emplace("Transfer-Encoding", value);
    EXPECT_EQ(readable_coding(req), c.readable);
  }
}

}  // namespace
}  // namespace plavo_sync
