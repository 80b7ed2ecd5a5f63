// The self-update: checking the signed feed, the last result (`UpdateState`), the
// update a check found, and installing it over the running executable.
//
// `Updates` is shared by the commands and the start-up check; its two slots have a
// lock each and no code holds both. Network access goes through `HttpGet`, so the
// checks run the same against the real transport and a test double.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/update_state.hpp"

namespace quembly_lib::updates {

inline constexpr std::string_view kFeedPath = "/updates/plavo/latest.json";
// The check's answer in a build without an update host or key.
inline constexpr std::string_view kNotSetUp =
    "обновления в этой сборке не настроены — новую версию ставят так же, как поставили эту";
inline constexpr long kRequestTimeoutSeconds = 20;
inline constexpr std::size_t kFeedLimitBytes = 1 << 20;
inline constexpr std::size_t kPackageLimitBytes = std::size_t{256} << 20;

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
  std::string build;
};
std::optional<Version> parse_version(std::string_view text);
// Semantic-version precedence; build metadata is ignored.
int compare(const Version& a, const Version& b);
std::string to_string(const Version& v);

// An update a check found, held until "update_install" takes it.
struct HeldUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// What the transport reports for one GET.
struct HttpAnswer {
  long status = 0;
  std::string reason;
  std::string body;
};
enum class NetFault { Timeout, Connect, TooLarge, Other };
struct HttpFailure {
  NetFault kind = NetFault::Other;
  std::string text;
};
using HttpResult = std::expected<HttpAnswer, HttpFailure>;
// GET of an https address, at most `limit` bytes of body, no redirects followed.
using HttpGet = std::function<HttpResult(const std::string& url, std::size_t limit)>;
// The libcurl transport with the updater's 20-second time-out.
HttpResult curl_get(const std::string& url, std::size_t limit);

// Failure kinds of the updater and the texts the user sees for them.
struct Failure {
  enum class Kind { Signature, NoFeed, Network, Other } kind = Kind::Other;
  std::string text;  // the updater's own description, shown for Other
};
std::string update_error_message(const Failure& failure);

struct Settings {
  std::string host;    // update host; the feed is https://host/updates/plavo/latest.json
  std::string pubkey;  // base64 of the minisign public-key file
  std::string current_version;
  std::string platform;  // key under "platforms", "linux-x86_64"
};
Settings default_settings();

class Updates {
 public:
  std::optional<HeldUpdate> take_pending();
  void set_pending(std::optional<HeldUpdate> update);
  std::optional<UpdateState> last() const;
  void set_last(UpdateState state);

 private:
  mutable std::mutex pending_mutex_;
  std::optional<HeldUpdate> pending_;
  mutable std::mutex last_mutex_;
  std::optional<UpdateState> last_;
};

// One check: fetch the feed, hold what it offers, record and return the result.
// `updates` may be null (not yet managed); `emit` receives the JSON of the state, as
// its record writes it (json::to_json).
UpdateState check_for_update(Updates* updates, const Settings& settings, const HttpGet& get,
                             const std::function<void(const std::string&)>& emit);

// Downloads the held update, verifies it and writes it over `executable` (through a
// ".part" file beside it). On success the caller restarts the program. The error is
// the text the user sees.
std::expected<void, std::string> install_update(Updates* updates, const Settings& settings, const HttpGet& get,
                                                const std::filesystem::path& executable);

// Writes bytes beside `target` as "<target>.part", flushes, makes it executable and
// renames it over `target`.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace quembly_lib::updates
