// The reading of a request's body once its header has been let in: sized or chunked, parsed
// as it comes, each read taken into the request's room in the budget as it arrives; an
// upload's goes to its spool on the worker pool a piece at a time, within the room taken
// before its gate. A body must be whole within request_timeout of its request's first byte
// and the time the length its route keeps takes at kSlowestBytesPerSecond (serve.hpp); within
// kStopGrace once the server stops. Used on its connection's loop alone.
#pragma once

#include <cstddef>

namespace plavo_sync {

class Connection;

// An upload's body goes to its spool in pieces of this much, on the worker pool; what it
// holds in memory meanwhile is this and one read.
inline constexpr std::size_t kUploadPieceBytes = 64 * 1024;

class BodyReader {
 public:
  explicit BodyReader(Connection& connection) : connection_(connection) {}
  BodyReader(const BodyReader&) = delete;
  BodyReader& operator=(const BodyReader&) = delete;

  // Reads the body of the request under way, whose header has passed every check, after
  // 100 Continue when the client waits for that; an upload's is exactly the length it
  // announced. Then the connection runs the handler. A body that cannot come whole is
  // refused, and the connection ends: too long, malformed, past its share of the budget, or
  // not taken by its spool; one cut for someone else's room is closed.
  void read();

 private:
  void begin();
  void take();
  void spool();

  Connection& connection_;
};

}  // namespace plavo_sync
