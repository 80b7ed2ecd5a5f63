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
#include <optional>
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
  // The request's line of the log, for a stored file's answer: written once the answer has
  // ended (served, cut, or its bytes or its link failed on the way, with what failed), so
  // that each request has its one line; by the destructor when the connection went first.
  // A download that did not go out whole says it was cut, and how many of its bytes went.
  void log_at_end(std::string method, std::string path, int status);
  ~AnswerWriter();

 private:
  struct Line {
    std::string method, path;
    int status = 0;
    std::string failure;
  };
  void log_line();

  template <class Done>
  void send_pieces(Done done);
  template <class Done>
  void send_piece(std::int64_t at, Done done);
  void end(bool keep_alive);

  Connection& connection_;
  std::deque<std::string> pieces_;
  std::string out_, rest_;  // the answer's head (and small body), then its large body or the download's piece under way
  std::shared_ptr<Download> download_;
  std::size_t download_head_ = 0;  // the bytes of its answer's head, before the file's
  bool download_whole_ = false;    // every byte of the file went out
  std::optional<Line> line_;
};

}  // namespace plavo_sync
