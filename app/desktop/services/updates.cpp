/*
 * Looks for a newer version of the program, downloads it and puts it in place of the executable.
 * check_for_update() reads the feed, compares versions and leaves an offer in Updates;
 * install_update() takes that offer out, fetches the package, verifies its signature and hands the
 * bytes to replace_file(), so a check that found something has to come first. Failures travel as
 * values, and update_error_message() turns a Failure into the displayed text. HTTP goes through
 * the HttpGet passed in, which curl_get() can serve through libcurl. The held offer and the last
 * outcome are shared state, each behind its own mutex.
 */
#include "services/updates.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "config/config.hpp"
#include "http/curl_library.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "services/minisign.hpp"

namespace quembly_lib::updates {

namespace {

// Takes "0" and "17" but not "", "01" or "12a": from_chars must succeed and also stop exactly at
// the end of the text. A value beyond 64 bits comes back as an error code and is refused too.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_ok(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  // The build part is cut off first because it may itself contain '-': in "1.2.3+a-b" the dash
  // must not start a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view core = text;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view pre = text.substr(dash + 1);
    while (true) {
      auto dot = pre.find('.');
      std::string_view id = pre.substr(0, dot);
      // An empty identifier fails here, so "1.0.0-" and "1.0.0-a..b" are refused. A numeric one
      // may not have a leading zero: "rc.1" passes, "rc.01" does not.
      if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.pre.emplace_back(id);
      if (dot == std::string_view::npos) break;
      pre.remove_prefix(dot + 1);
    }
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    if (!parse_number(core.substr(0, dot), *parts[i])) return std::nullopt;
    core = i < 2 ? core.substr(dot + 1) : std::string_view{};
  }
  return v;
}

// Returns -1, 0 or 1. The build part takes no part in the order, so 1.2.0+1 and 1.2.0+2 compare
// equal.
int compare(const Version& a, const Version& b) {
  auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A version without pre-release ranks above one with it.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  // The first differing identifier decides. Numbers compare by value, so rc.9 comes before rc.10,
  // which a text comparison would turn round.
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const bool an = all_digits(a.pre[i]), bn = all_digits(b.pre[i]);
    if (an && bn) {
      std::uint64_t x = 0, y = 0;
      std::from_chars(a.pre[i].data(), a.pre[i].data() + a.pre[i].size(), x);
      std::from_chars(b.pre[i].data(), b.pre[i].data() + b.pre[i].size(), y);
      if (int c = cmp(x, y)) return c;
    } else if (an != bn) {
      return an ? -1 : 1;  // numeric identifiers rank lower
    } else if (int c = a.pre[i].compare(b.pre[i])) {
      return c < 0 ? -1 : 1;
    }
  }
  // With all shared identifiers equal, the longer list ranks higher: 1.0.0-rc comes before
  // 1.0.0-rc.1.
  return cmp(a.pre.size(), b.pre.size());
}

std::string to_string(const Version& v) {
  std::string text = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
  for (std::size_t i = 0; i < v.pre.size(); ++i) text += (i == 0 ? "-" : ".") + v.pre[i];
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

// Only Other shows the failure's own text; the remaining kinds have a fixed sentence and drop it.
std::string update_error_message(const Failure& failure) {
  switch (failure.kind) {
    case Failure::Kind::Signature: return "подпись обновления не сошлась — установка отменена";
    case Failure::Kind::NoFeed: return "файл обновлений недоступен";
    case Failure::Kind::Network: return "сервер обновлений не ответил";
    case Failure::Kind::Other: return failure.text;
  }
  return failure.text;
}

Settings default_settings() {
  const auto context = config::build_context();
  Settings s;
  s.host = context.updater.host;
  s.pubkey = context.updater.pubkey;
  s.current_version = std::string(config::kVersion);
#if defined(__aarch64__)
  // The key looked up under "platforms" in the feed, so it must match the feed's spelling exactly.
  s.platform = "linux-aarch64";
#else
  s.platform = "linux-x86_64";
#endif
  return s;
}

// Reading and emptying happen under one lock, so of two installs started together only one gets
// the update. The other finds nothing and is told to check first.
std::optional<HeldUpdate> Updates::take_pending() {
  std::lock_guard lock(pending_mutex_);
  return std::exchange(pending_, std::nullopt);
}
void Updates::set_pending(std::optional<HeldUpdate> update) {
  std::lock_guard lock(pending_mutex_);
  pending_ = std::move(update);
}
std::optional<UpdateState> Updates::last() const {
  std::lock_guard lock(last_mutex_);
  return last_;
}
void Updates::set_last(UpdateState state) {
  std::lock_guard lock(last_mutex_);
  last_ = std::move(state);
}

namespace {

struct Offer {
  std::optional<HeldUpdate> update;  // nothing: no newer version
};

// A server that did not answer in time or took no connection reads the same to the user;
// any other transport failure keeps the transport's own text, which says what went wrong.
Failure from_net(const HttpFailure& f) {
  // The text is kept in the Failure, but update_error_message() replaces it for the Network kind.
  if (f.kind == NetFault::Timeout || f.kind == NetFault::Connect) return {Failure::Kind::Network, f.text};
  return {Failure::Kind::Other, f.text};
}

// The feed's address on `host`, or the URL parser's description of what is wrong with
// it. A host that carries other parts of an address (a path, a query, a user) parses,
// but names another address than the feed's, so it is a bad host name too.
std::expected<std::string, std::string> feed_address(std::string_view host) {
  const std::string url = fmt::format("https://{}{}", host, kFeedPath);
  const auto& library = http::curl_library();
  if (!library) return std::unexpected(library.error());
  const http::CurlLibrary& curl = *library;
  std::unique_ptr<CURLU, decltype(curl.url_cleanup)> parsed(curl.url(), curl.url_cleanup);
  if (!parsed) return std::unexpected(std::string(curl.url_strerror(CURLUE_OUT_OF_MEMORY)));
  if (CURLUcode rc = curl.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(std::string(curl.url_strerror(rc)));
  }
  auto part_is = [&](CURLUPart part, std::optional<std::string_view> want) {
    char* text = nullptr;
    CURLUcode rc = curl.url_get(parsed.get(), part, &text, 0);
    // A `want` of nullopt asks for the part to be absent, which libcurl reports as an error code,
    // such as the one for no query. `text` is still null in that case, and curl.free accepts null.
    bool same = rc == CURLUE_OK ? (want && *want == text) : !want;
    curl.free(text);
    return same;
  };
  if (!part_is(CURLUPART_PATH, kFeedPath) || !part_is(CURLUPART_QUERY, std::nullopt) ||
      !part_is(CURLUPART_FRAGMENT, std::nullopt) || !part_is(CURLUPART_USER, std::nullopt)) {
    return std::unexpected(std::string(curl.url_strerror(CURLUE_BAD_HOSTNAME)));
  }
  return url;
}

// A value of another type reads like a missing one. For a required field the caller then reports
// NoFeed; for "notes" the update simply has none.
std::optional<std::string> string_field(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find_last(key);
  if (!v || v->kind() != json::Value::Kind::String) return std::nullopt;
  return v->as_string();
}

// The error has two forms: a Failure still has to go through update_error_message(), while a plain
// string is already the text to show. An Offer without an update is a success, meaning that
// nothing newer exists.
std::expected<Offer, std::variant<Failure, std::string>> fetch_update(const Settings& settings, const HttpGet& get) {
  auto address = feed_address(settings.host);
  if (!address) return std::unexpected(fmt::format("адрес обновлений: {}", address.error()));
  const std::string& url = *address;

  auto answer = get(url, kFeedLimitBytes);
  if (!answer) return std::unexpected(from_net(answer.error()));
  // 204 is tested before the general 2xx range because it has no body, which would otherwise fail
  // to parse and read as a broken feed.
  if (answer->status == 204) return Offer{};
  const Failure no_feed{Failure::Kind::NoFeed, ""};
  if (answer->status < 200 || answer->status > 299) return std::unexpected(no_feed);
  auto parsed = json::parse_document(answer->body);
  if (!parsed || parsed->kind() != json::Value::Kind::Object) return std::unexpected(no_feed);
  const json::Value& manifest = *parsed;
  auto version_text = string_field(manifest, "version");
  if (!version_text) return std::unexpected(no_feed);
  std::string_view vt = *version_text;
  // parse_version() takes no prefix, so "v1.4.0" is reduced to "1.4.0" first.
  if (vt.starts_with('v')) vt.remove_prefix(1);
  auto offered = parse_version(vt);
  auto current = parse_version(settings.current_version);
  if (!offered || !current) return std::unexpected(no_feed);
  // An equal or older version is no offer, so the feed cannot cause a downgrade. This comes before
  // the platform lookup: a feed without an entry for this system is an error only when its version
  // is newer.
  if (compare(*offered, *current) <= 0) return Offer{};

  // Without a "platforms" object, the package address and signature are read from the top level of
  // the manifest. The notes come from there in both layouts.
  const json::Value* entry = &manifest;
  if (const json::Value* platforms = manifest.find_last("platforms");
      platforms && platforms->kind() == json::Value::Kind::Object) {
    const json::Value* own = platforms->find_last(settings.platform);
    if (!own || own->kind() != json::Value::Kind::Object) {
      return std::unexpected(Failure{Failure::Kind::Other, "в файле обновлений нет версии для этой системы"});
    }
    entry = own;
  }
  auto package = string_field(*entry, "url");
  auto signature = string_field(*entry, "signature");
  if (!package || !signature) return std::unexpected(no_feed);
  HeldUpdate held{to_string(*offered), string_field(manifest, "notes"), *package, *signature};
  return Offer{std::move(held)};
}

}  // namespace

// Both `updates` and `emit` may be empty; the returned state carries the same outcome. A failed
// check leaves an update held from an earlier check in place, so it can still be installed.
UpdateState check_for_update(Updates* updates, const Settings& settings, const HttpGet& get,
                             const std::function<void(const std::string&)>& emit) {
  UpdateState state;
  state.current = settings.current_version;
  if (settings.host.empty() || settings.pubkey.empty()) {
    // Such a build is updated the way it was installed, which is what the check says.
    state.error = std::string(kNotSetUp);
    if (updates) updates->set_last(state);
    if (emit) emit(json::to_json(state));
    return state;
  }
  auto offer = fetch_update(settings, get);
  if (offer) {
    if (offer->update) {
      // Version and notes are copied here, before the update is moved into Updates below.
      state.available = offer->update->version;
      state.notes = offer->update->notes;
      state.installable = true;
    }
    // A successful check replaces what was held, also with nothing.
    if (updates) updates->set_pending(std::move(offer->update));
  } else if (auto* failure = std::get_if<Failure>(&offer.error())) {
    state.error = update_error_message(*failure);
  } else {
    state.error = std::get<std::string>(offer.error());
  }
  // Stored before the event goes out, so a receiver that then asks for last() finds this outcome
  // or a later one.
  if (updates) updates->set_last(state);
  if (emit) emit(json::to_json(state));
  return state;
}

std::expected<void, std::string> install_update(Updates* updates, const Settings& settings, const HttpGet& get,
                                                const std::filesystem::path& executable) {
  // Taking the update out uses it up: if a later step fails, the next attempt needs a new check.
  std::optional<HeldUpdate> held = updates ? updates->take_pending() : std::nullopt;
  if (!held) return std::unexpected(std::string("Сначала проверьте обновления."));
  if (!held->url.starts_with("https://")) {
    return std::unexpected(std::string("the update package address is not https"));
  }
  auto answer = get(held->url, kPackageLimitBytes);
  if (!answer) {
    // Handled apart from from_net(), which would pass on the transport's text without the limit.
    if (answer.error().kind == NetFault::TooLarge) {
      return std::unexpected(fmt::format("the update package is larger than {} bytes", kPackageLimitBytes));
    }
    return std::unexpected(update_error_message(from_net(answer.error())));
  }
  // curl_get() follows no redirects, so with it a 302 for the package ends here as a failed
  // download.
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(
        fmt::format("`Download request failed with status: {} {}`", answer->status, answer->reason));
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(answer->body.data());
  // The signature covers the whole body, so the package is held in memory and verified before
  // anything is written to disk.
  if (!minisign::verify(settings.pubkey, held->signature, {bytes, answer->body.size()})) {
    return std::unexpected(update_error_message({Failure::Kind::Signature, ""}));
  }
  return replace_file(executable, answer->body);
}

// Writes a neighbouring ".part" file and renames it over the target. The rename is atomic and
// works only within one file system, hence the same directory; until it happens the old program
// stays whole, and each failure removes the partial file.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path part = target.string() + ".part";
  auto sys_error = [](std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); };
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return std::unexpected(sys_error("the update could not be written"));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal may interrupt a write before any byte is taken, so it is tried again. Short writes
    // are normal too; `done` advances by what was accepted.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is built before close and unlink, since either may overwrite errno.
      auto error = sys_error("the update could not be written");
      ::close(fd);
      ::unlink(part.c_str());
      return std::unexpected(error);
    }
    done += static_cast<std::size_t>(n);
  }
  // fsync comes before the rename so that a crash cannot leave the target's name on unwritten
  // data. fchmod is needed because the mode given to open is reduced by the umask and ignored when
  // a ".part" file already exists.
  if (::fsync(fd) != 0 || ::fchmod(fd, 0755) != 0) {
    auto error = sys_error("the update could not be written");
    ::close(fd);
    ::unlink(part.c_str());
    return std::unexpected(error);
  }
  ::close(fd);
  if (::rename(part.c_str(), target.c_str()) != 0) {
    auto error = sys_error("the update could not replace the program");
    ::unlink(part.c_str());
    return std::unexpected(error);
  }
  return {};
}

namespace {

// Shared by both callbacks during one transfer; `too_large` records that on_body() itself stopped
// it.
struct CurlBody {
  std::string data;
  std::size_t limit = 0;
  bool too_large = false;
  std::string reason;
};

std::size_t on_body(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<CurlBody*>(user);
  // A body of exactly `limit` bytes passes. With a limit of 10 and 8 bytes held, a chunk of 2 is
  // added and a chunk of 3 ends the transfer, because returning fewer bytes than were given makes
  // libcurl abort.
  if (body->data.size() + size * n > body->limit) {
    body->too_large = true;
    return 0;
  }
  body->data.append(ptr, size * n);
  return size * n;
}

std::size_t on_header(char* ptr, std::size_t size, std::size_t n, void* user) {
  std::string_view line(ptr, size * n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 404 Not Found": the words after the status code.
    auto first = line.find(' ');
    // In that example the spaces are at 8 and 12, so the reason starts at 13. HTTP/2 sends no such
    // words and leaves the reason empty. A later status line, as after an interim 100, replaces
    // the earlier reason.
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    std::string reason = second == std::string_view::npos ? "" : std::string(line.substr(second + 1));
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
    static_cast<CurlBody*>(user)->reason = reason;
  }
  return size * n;
}

}  // namespace

HttpResult curl_get(const std::string& url, std::size_t limit) {
  const auto& library = http::curl_library();
  if (!library) return std::unexpected(HttpFailure{NetFault::Other, library.error()});
  const http::CurlLibrary& curl = *library;
  static std::once_flag once;
  // global_init has to run before the first handle is made; call_once lets several threads arrive
  // here together.
  std::call_once(once, [&curl] { curl.global_init(CURL_GLOBAL_DEFAULT); });
  CURL* handle = curl.easy_init();
  if (!handle) return std::unexpected(HttpFailure{NetFault::Other, "curl_easy_init failed"});
  CurlBody body;
  body.limit = limit;
  const std::string agent = fmt::format("{}/{}", config::kProductName, config::kVersion);
  curl.easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect comes back to the caller as an ordinary answer with its 3xx status.
  curl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kRequestTimeoutSeconds);
  // The limit also tells the two kinds of request apart: up to the feed's limit the whole transfer
  // is timed, above it only stalls are.
  if (limit <= kFeedLimitBytes) {
    curl.easy_setopt(handle, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
  } else {
    // A package may take longer than the time-out in all; a stalled one may not.
    curl.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl.easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kRequestTimeoutSeconds);
  }
  curl.easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
  // Keeps libcurl from using signals for its time-outs, which matters in a program with several
  // threads.
  curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_slist* headers = curl.slist_append(nullptr, "Accept: application/octet-stream");
  if (limit > kFeedLimitBytes) curl.easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl.easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl.easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl.easy_setopt(handle, CURLOPT_HEADERDATA, &body);
  CURLcode code = curl.easy_perform(handle);
  long status = 0;
  curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl.easy_cleanup(handle);
  // libcurl does not copy the header list, so it is freed only after the transfer and the handle
  // are done.
  curl.slist_free_all(headers);
  // Tested before `code`, since the abort from on_body() also appears as a write error and would
  // otherwise be reported as Other.
  if (body.too_large) return std::unexpected(HttpFailure{NetFault::TooLarge, "response too large"});
  if (code != CURLE_OK) {
    NetFault kind = NetFault::Other;
    // A package stalled under the low-speed rule ends with this code too, so the user reads that
    // the server did not answer.
    if (code == CURLE_OPERATION_TIMEDOUT) kind = NetFault::Timeout;
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
      kind = NetFault::Connect;
    }
    return std::unexpected(HttpFailure{kind, curl.easy_strerror(code)});
  }
  // An HTTP error status is not a libcurl error here, so a 404 also arrives as an answer and the
  // caller must look at the status.
  return HttpAnswer{status, body.reason, std::move(body.data)};
}

}  // namespace quembly_lib::updates
