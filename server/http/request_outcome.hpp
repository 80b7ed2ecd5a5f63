// How a request that ends leaves its connection: what becomes of the part of its body that
// was not read, decided by the step that ends it from what is known at that moment, and
// applied by the connection in one place once the answer is out. Pure functions; nothing
// here touches a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "http/http.hpp"

namespace plavo_sync {

// The rest of a body refused on its header that is read and thrown away after the answer,
// so that the client's retry goes on the same connection instead of costing a handshake: a
// refused push of a few hundred small records. Beside 2,048 connections of busy writers on
// two processors, their retries' handshakes took the processors a bystander's request needed.
inline constexpr std::uint64_t kMaxDrainBytes = 1024 * 1024;

enum class Rest {
  Read,     // nothing is left: the body was read whole, or there was none
  Skipped,  // it came whole with its header and is thrown away unread
  Drained,  // it is read and thrown away after the answer, then the next request comes
  Close,    // where it ends cannot be known, or it is too much to throw away: the connection ends
};

// A request's body as it stands when the request is refused before any of it was parsed.
struct UnreadBody {
  bool read_whole = false;   // the parser has the whole request: there is nothing left
  bool header_done = false;  // the header was read whole
  std::optional<std::uint64_t> length;  // announced by Content-Length
  std::size_t buffered = 0;  // of it, already received with the header
  // Chunked, or its client waits for 100 Continue, and so may never send it: a rest that
  // cannot be told from the next request.
  bool uncertain = false;
};

// What becomes of the body of a request refused on its header: with `skip`, one that came
// whole with its header is thrown away unread, so the connection may go on; with `drain`
// too, one whose rest is at most kMaxDrainBytes and certain is read and thrown away after
// the answer. Any other ends the connection.
Rest refused_rest(const UnreadBody& body, bool skip, bool drain);

// Whether the request's transfer coding is one the server reads: none, or chunked alone.
// Where a body of any other ends cannot be known (RFC 9112 6.1), so its refusal ends the
// connection.
bool readable_coding(const Request& req);

}  // namespace plavo_sync
