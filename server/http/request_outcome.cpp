/*
 * Decides whether a connection can outlive a refused request, and whether a request's transfer
 * coding lets the end of its body be found. Both functions only read what they are given.
 */
#include "http/request_outcome.hpp"

#include <boost/beast/core/string.hpp>

#include <string_view>

namespace plavo_sync {

Rest refused_rest(const UnreadBody& body, bool skip, bool drain) {
  if (body.read_whole) return Rest::Read;
  if (!skip || !body.length || !body.header_done) return Rest::Close;
  if (body.buffered >= *body.length) return Rest::Skipped;
  // The subtraction cannot wrap: the line above has returned once `buffered` reaches the length.
  if (!drain || body.uncertain || *body.length - body.buffered > kMaxDrainBytes) return Rest::Close;
  return Rest::Drained;
}

bool readable_coding(const Request& req) {
  const auto [first, last] = req.headers.equal_range("Transfer-Encoding");
  if (first == last) return true;
  int codings = 0;
  bool chunked = false;
  for (auto it = first; it != last; ++it) {
    std::string_view list = it->second;
    while (!list.empty()) {
      const auto comma = list.find(',');
      std::string_view coding = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
      if (coding.empty()) continue;
      ++codings;
      chunked = chunked || boost::beast::iequals(boost::beast::string_view(coding.data(), coding.size()), "chunked");
    }
  }
  // The count refuses "gzip, chunked" and "chunked, chunked", both 2; a field of commas alone
  // counts 0 and is refused too.
  return codings == 1 && chunked;
}

}  // namespace plavo_sync
