#include "http/request_parser.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

namespace plavo_sync {
namespace {

namespace http = boost::beast::http;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences decoded; a "%" that does not start one stays as it is. In a query "+" is
// a space too.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// What follows the scheme and authority of an absolute-form target: its path and query,
// with "/" for an empty path; any other target as it is.
std::string origin_form(std::string_view target) {
  const auto scheme_is = [&](std::string_view scheme) {
    return target.size() >= scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), target.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  };
  std::size_t after = 0;
  if (scheme_is("https://")) after = 8;
  else if (scheme_is("http://")) after = 7;
  else return std::string(target);
  const auto rest = target.find_first_of("/?", after);
  if (rest == std::string_view::npos) return "/";
  if (target[rest] == '?') return "/" + std::string(target.substr(rest));
  return std::string(target.substr(rest));
}

}  // namespace

void read_target(std::string_view absolute_or_origin, Request& req) {
  const std::string origin = origin_form(absolute_or_origin);
  std::string_view target = origin;
  const auto q = target.find('?');
  req.path = percent_decode(target.substr(0, q), false);
  if (q == std::string_view::npos) return;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    req.params.emplace(percent_decode(pair.substr(0, eq), true),
                       eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true));
  }
}

RequestParser::RequestParser(std::size_t header_bytes, std::size_t header_fields)
    : max_bytes_(header_bytes), max_fields_(header_fields) {
  header_limit(static_cast<std::uint32_t>(header_bytes));
  // Not boost::none: this Beast counts every length as over that.
  body_limit(std::numeric_limits<std::uint64_t>::max());
}

bool RequestParser::skip_blank_lines(std::string_view& data) {
  while (!data.empty() && (data.front() == '\r' || data.front() == '\n')) {
    data.remove_prefix(1);
    ++blank_bytes_;
  }
  return blank_bytes_ < max_bytes_;
}

bool RequestParser::count_header(std::size_t parsed, std::size_t buffered) {
  header_bytes_ += parsed;
  // Not whole yet, what is buffered is the header's too, and its end is still to come.
  return is_header_done() ? header_bytes_ + blank_bytes_ <= max_bytes_
                          : header_bytes_ + blank_bytes_ + buffered < max_bytes_;
}

void RequestParser::look_at_header(std::string_view text) {
  // A line that starts with a space or a tab goes on with the field before it.
  for (auto at = text.find('\n'); at != std::string_view::npos && at + 1 < text.size(); at = text.find('\n', at + 1)) {
    if (text[at + 1] == ' ' || text[at + 1] == '\t') folded = true;
  }
}

bool RequestParser::well_framed() const {
  const std::size_t hosts = req.headers.count("Host");
  return !folded && hosts <= 1 && (hosts == 1 || version < 11) && req.headers.count("Authorization") <= 1;
}

void RequestParser::on_request_impl(http::verb, string_view method, string_view target, int version_number,
                                    error_code&) {
  req.method = std::string(method);
  version = version_number;
  read_target(std::string_view(target.data(), target.size()), req);
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) { ec = http::error::bad_method; }

void RequestParser::on_field_impl(http::field, string_view name, string_view value, error_code& ec) {
  if (++fields_ > max_fields_) {
    too_many_fields = true;
    ec = http::error::header_limit;
    return;
  }
  req.headers.emplace(std::string(name), std::string(value));
}

std::size_t RequestParser::on_body_impl(string_view data, error_code&) {
  body.append(data.data(), data.size());  // within the body's limit: the parser holds it to that
  return data.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view data, error_code&) {
  body.append(data.data(), data.size());
  return data.size();
}

std::pair<std::string, std::string> request_line_of(std::string_view head) {
  head = head.substr(0, std::min(head.find("\r\n"), std::size_t{2048}));
  const auto sp = head.find(' ');
  if (sp == std::string_view::npos) return {"-", "-"};
  std::string_view target = head.substr(sp + 1);
  target = target.substr(0, target.find(' '));
  Request r;
  read_target(target, r);
  return {std::string(head.substr(0, sp)), r.path.empty() ? "-" : r.path};
}

}  // namespace plavo_sync
