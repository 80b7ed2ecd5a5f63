// A request as the server reads it: Beast's parser with the header's fields counted, the
// target decoded into path and query, and the body kept in memory as it comes. Used by one
// connection at a time.
#pragma once

#include <boost/beast/http.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "http/http.hpp"

namespace plavo_sync {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  // A header of at most `header_bytes` and `header_fields`; the body's limit is set once
  // the header has said which route it is (any announced length gets through the header).
  RequestParser(std::size_t header_bytes, std::size_t header_fields);

  // Blank lines before the request line are skipped (RFC 9112 2.2), within the header's
  // bytes; false when they alone pass them. Call before the first put().
  bool skip_blank_lines(std::string_view& data);
  // Counts `parsed` bytes a put() took while the header came: false once the header, blank
  // lines, request line and fields together, passes its bytes (`buffered` more are
  // waiting unparsed). The parser's own limit holds only for what one put() is given.
  bool count_header(std::size_t parsed, std::size_t buffered);
  // Looks at the whole header's text, as put() took it, for what the parser lets through
  // and HTTP refuses: a field folded over lines (obs-fold).
  void look_at_header(std::string_view text);
  // Whether the header is framed as HTTP/1.1 has it (RFC 9112 3.2, 5.2): one Host (none
  // only in HTTP/1.0), no field folded over lines, at most one Authorization, whose
  // first and second copies a reader could otherwise take differently.
  bool well_framed() const;

  Request req;
  std::string body;
  bool too_many_fields = false;  // the header had more fields than allowed
  int version = 11;              // 10 for HTTP/1.0, 11 for HTTP/1.1
  bool folded = false;           // a field went on over a line of its own (look_at_header)

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int, error_code&) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code& ec) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view data, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view data, error_code&) override;
  void on_finish_impl(error_code&) override {}

  std::size_t max_bytes_;
  std::size_t max_fields_;
  std::size_t fields_ = 0;
  std::size_t blank_bytes_ = 0;
  std::size_t header_bytes_ = 0;
};

// The path, percent-decoded, and the query's parameters of a request target; a target in
// absolute form ("https://host:port/path?query") is served as its path (RFC 9112 3.2.2).
void read_target(std::string_view target, Request& req);

// Method and path of a request whose header could not be read, from its first line, for
// the log ("-" for what is not there).
std::pair<std::string, std::string> request_line_of(std::string_view head);

}  // namespace plavo_sync
