// The writing of one answer on its connection: its head, and with it a small body, or after
// it a large one in the pieces made of it, each given back to the request's room in the
// budget once written, or a stored file read a piece at a time on the worker pool as the
// client takes it. An answer must be written within request_timeout of its start and the
// time its length takes at kSlowestBytesPerSecond (serve.hpp); within kStopGrace once the
// server stops. Used on its connection's loop alone.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "http/http.hpp"

namespace plavo_sync {

class Connection;

// The body of a handler's answer as it is held and written: a small one stays in `body`, to
// go in one write with its head; a large one moves into the pieces given, `body` then empty.
std::deque<std::string> answer_pieces(std::string& body);

class AnswerWriter {
 public:
  explicit AnswerWriter(Connection& connection) : connection_(connection) {}
  AnswerWriter(const AnswerWriter&) = delete;
  AnswerWriter& operator=(const AnswerWriter&) = delete;

  // Writes `res`, whose body is `pieces` when answer_pieces() cut it, with a head that says
  // whether the connection is kept alive; once it is all written, and its memory gone, the
  // connection goes on with answered(keep_alive). The connection is in its Writing phase,
  // and its room holds the answer. An answer that cannot be written whole (the client goes,
  // a deadline passes, a stored file goes meanwhile) closes the connection.
  void write(Response res, std::deque<std::string> pieces, bool keep_alive);

 private:
  template <class Done>
  void send_pieces(Done done);
  template <class Done>
  void send_piece(std::int64_t at, Done done);
  void end(bool keep_alive);

  Connection& connection_;
  std::deque<std::string> pieces_;
  std::string out_, rest_;  // the answer's head (and small body), then its large body or the download's piece under way
  std::shared_ptr<Download> download_;
};

}  // namespace plavo_sync
