#include "net/answer_writer.hpp"

#include <boost/beast/http.hpp>

#include <cstdio>
#include <exception>
#include <optional>
#include <sstream>
#include <utility>

#include "net/connection.hpp"
#include "store/refusal.hpp"

namespace plavo_sync {
namespace {

namespace http = boost::beast::http;

// An answer this small goes out in one write with its head.
constexpr std::size_t kOneWriteBytes = 16 * 1024;
// An answer is held, and written, in pieces of this much, each given back once written; as
// large as the allocator's threshold, so each goes back to the system when freed.
constexpr std::size_t kAnswerPieceBytes = 256 * 1024;

// The status line and fields of an answer whose body has `length` bytes.
std::string answer_head(const Response& res, std::uint64_t length, bool keep_alive) {
  http::response<http::empty_body> head{static_cast<http::status>(res.status), 11};
  if (length > 0 && !res.content_type.empty()) head.set(http::field::content_type, res.content_type);
  for (const auto& [name, value] : res.headers) head.insert(name, value);
  // As Beast's prepare_payload has it: no length for the statuses that never carry a body.
  if (res.status >= 200 && res.status != 204 && res.status != 304) head.content_length(length);
  head.keep_alive(keep_alive);
  std::ostringstream text;
  text << head.base();
  return std::move(text).str();
}

}  // namespace

std::deque<std::string> answer_pieces(std::string& body) {
  std::deque<std::string> pieces;
  if (body.size() > kOneWriteBytes) {
    for (std::size_t at = 0; at < body.size(); at += kAnswerPieceBytes) {
      pieces.push_back(body.substr(at, kAnswerPieceBytes));
    }
    std::string().swap(body);
  }
  return pieces;
}

void AnswerWriter::write(Response res, std::deque<std::string> pieces, bool keep_alive) {
  const auto& server = connection_.server();
  std::uint64_t length = res.download ? static_cast<std::uint64_t>(res.download->size()) : res.body.size();
  for (const auto& piece : pieces) length += piece.size();
  out_ = answer_head(res, length, keep_alive);
  connection_.begin_transfer(Connection::Clock::now() +
                             (server.stopping ? kStopGrace
                                              : server.limits.request_timeout + transfer_time(out_.size() + length)));
  const auto done = [this, keep_alive] { end(keep_alive); };
  if (res.download) {
    download_ = std::move(res.download);
    download_head_ = out_.size();
    download_whole_ = false;
    connection_.send(out_, [this, done] { send_piece(0, done); });
  } else if (!pieces.empty()) {
    pieces_ = std::move(pieces);
    connection_.send(out_, [this, done] { send_pieces(done); });
  } else {
    out_ += res.body;
    connection_.send(out_, done);
  }
}

// The answer's pieces, each given back once written.
template <class Done>
void AnswerWriter::send_pieces(Done done) {
  if (pieces_.empty()) {
    done();
    return;
  }
  connection_.send(pieces_.front(), [this, done] {
    connection_.room().shrink(pieces_.front().size());
    pieces_.pop_front();
    send_pieces(done);
  });
}

// The download's piece from `at` on, read on the pool, then sent.
template <class Done>
void AnswerWriter::send_piece(std::int64_t at, Done done) {
  if (at >= download_->size()) {
    download_whole_ = true;
    // All of it went out: only now is its link spent.
    connection_.off_loop(
        [download = download_]() -> std::string {
          try {
            download->served();
            return {};
          } catch (const std::exception& e) {
            return e.what();
          }
        },
        [this, done](const std::string& failure) {
          // The client has its bytes whatever became of the link, which then lapses.
          if (!failure.empty() && line_) line_->failure = "served, its link kept: " + failure;
          done();
        });
    return;
  }
  struct Read {
    std::optional<std::string> piece;
    std::string failure;
  };
  connection_.off_loop(
      [download = download_, at]() -> Read {
        try {
          return {download->read(at), {}};
        } catch (const Refused&) {
          return {std::nullopt, "cut: the file went meanwhile"};
        } catch (const std::exception& e) {
          return {std::nullopt, std::string("cut: ") + e.what()};
        }
      },
      [this, at, done](Read read) {
        std::optional<std::string>& piece = read.piece;
        if (!piece || piece->empty()) {
          if (line_) line_->failure = read.failure.empty() ? "cut: the file ended early" : read.failure;
          connection_.close();  // the answer cannot be whole: the client sees it cut
          return;
        }
        rest_ = std::move(*piece);
        connection_.send(rest_, [this, next = at + static_cast<std::int64_t>(rest_.size()), done] { send_piece(next, done); });
      });
}

void AnswerWriter::log_at_end(std::string method, std::string path, int status) {
  line_ = Line{std::move(method), std::move(path), status, {}};
}

void AnswerWriter::log_line() {
  if (!line_) return;
  if (download_ && !download_whole_) {
    // The client left, a deadline passed or the file failed: the line says what went.
    const std::uint64_t moved = connection_.transferred();
    const std::uint64_t went = moved > download_head_ ? moved - download_head_ : 0;
    if (line_->failure.empty()) line_->failure = "cut";
    line_->failure += ", " + std::to_string(went) + " of " + std::to_string(download_->size()) + " bytes sent";
  }
  log_request(line_->method, line_->path, line_->status, line_->failure);
  line_.reset();
}

AnswerWriter::~AnswerWriter() { log_line(); }

void AnswerWriter::end(bool keep_alive) {
  log_line();
  std::string().swap(out_);
  std::string().swap(rest_);
  pieces_.clear();
  download_.reset();
  connection_.answered(keep_alive);
}

}  // namespace plavo_sync
