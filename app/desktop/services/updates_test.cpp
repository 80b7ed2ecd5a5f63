/*
 * Runs the updater's version rules, feed check and install step against an in-memory transport
 * keyed by address. A check case stores one answer under the feed address, calls check_for_update,
 * and compares the returned state with the emitted JSON, the last recorded state and the held
 * update. An install case fills the held slot directly, with a signature made by a freshly
 * generated libsodium key, and then looks at the file on disk. Taking the held update empties its
 * slot, so a test that still needs it puts it back.
 */
#include "services/updates.hpp"
#include "managed_state.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace quembly_lib::updates {
namespace {

namespace fs = std::filesystem;

TEST(Versions, SemanticPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Numeric parts compare as numbers, not text: 2 is below 10, and beta.2 is below beta.11. A
  // pre-release ranks below its release, a longer identifier list above its own prefix, and a
  // numeric identifier below a word.
  const Case cases[] = {
      {"1.0.0", "1.0.0", 0},       {"1.0.1", "1.0.0", 1},         {"1.1.0", "1.0.9", 1},
      {"2.0.0", "10.0.0", -1},     {"1.0.0-alpha", "1.0.0", -1},  {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},        {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a);
    auto b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    // The result must be exactly -1, 0 or 1, since other negative or positive values would fail
    // here. Comparing both ways round also proves that swapping the arguments flips the sign.
    EXPECT_EQ(compare(*a, *b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compare(*b, *a), -c.expected) << c.b << " vs " << c.a;
  }
  // Leading zeros are refused in the core numbers and in numeric pre-release identifiers, and a
  // bare "-" or "+" with nothing after it is refused too.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0+", "1.0.0-01", "a.b.c"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
  // Build metadata must survive the round trip even though compare ignores it.
  EXPECT_EQ(to_string(*parse_version("1.2.3-rc.1+abc")), "1.2.3-rc.1+abc");
}

TEST(UpdateStateJson, ExactlyTheFiveKeysInOrder) {
  // The whole text is compared, so key order counts, an absent value must be written as null
  // rather than left out, and Cyrillic must stay unescaped.
  EXPECT_EQ(json::to_json(UpdateState{"1.0.0", "1.1.0", "Что нового", true, std::nullopt}),
            R"({"current":"1.0.0","available":"1.1.0","notes":"Что нового","installable":true,"error":null})");
  EXPECT_EQ(json::to_json(UpdateState{"1.0.0", std::nullopt, std::nullopt, false, std::nullopt}),
            R"({"current":"1.0.0","available":null,"notes":null,"installable":false,"error":null})");
  EXPECT_EQ(json::to_json(UpdateState{"1.0.0", std::nullopt, std::nullopt, false, "файл обновлений недоступен"}),
            R"({"current":"1.0.0","available":null,"notes":null,"installable":false,"error":"файл обновлений недоступен"})");
}

// A transport answering by address, counting requests.
struct FakeNet {
  std::map<std::string, HttpResult> answers;
  std::vector<std::string> requested;
  HttpGet get() {
    // The returned function points back at this object, which therefore has to outlive it. The
    // size limit is ignored, so a case about an oversized body stores a TooLarge failure as its
    // answer.
    return [this](const std::string& url, std::size_t) -> HttpResult {
      // Recorded before the lookup, so a refused request is counted as well.
      requested.push_back(url);
      auto it = answers.find(url);
      if (it == answers.end()) return std::unexpected(HttpFailure{NetFault::Connect, "refused"});
      return it->second;
    };
  }
};

constexpr const char* kFeed = "https://updates.example/updates/plavo/latest.json";

// The key only has to be non-empty for a check; install tests that reach verification replace it
// with a real one. The platform matches the key used in the per-platform manifest, and 1.0.0 is
// the version every offer is measured against.
Settings test_settings() { return Settings{"updates.example", "a-key", "1.0.0", "linux-x86_64"}; }

// Builds the two accepted feed shapes. Only the per-platform one carries notes, so a top-level
// offer is expected to yield none.
std::string manifest(const std::string& version, bool per_platform) {
  if (per_platform) {
    return R"({"version":")" + version +
           R"(","notes":"Исправления","pub_date":"2026-01-01T00:00:00Z","platforms":{"linux-x86_64":{"url":"https://updates.example/plavo","signature":"c2ln"}}})";
  }
  return R"({"version":")" + version + R"(","url":"https://updates.example/plavo","signature":"c2ln"})";
}

TEST(UpdateCheck, OutcomesOfTheFeed) {
  struct Case {
    const char* name;
    HttpResult answer;
    std::optional<std::string> available;
    std::optional<std::string> notes;
    std::optional<std::string> error;
    bool holds;
  };
  // Several bodies are spliced: substr(1) drops the manifest's opening brace so that extra keys
  // can go in front. In the duplicate case "version" is first 0.1.0 and then 1.2.0; taking the
  // first would mean no update, so the offer of 1.2.0 proves that the last one wins. The "v1.0.1"
  // case shows that a leading "v" is dropped from the reported version.
  const std::vector<Case> cases = {
      {"newer, per platform", HttpAnswer{200, "OK", manifest("1.2.0", true)}, "1.2.0", "Исправления", std::nullopt,
       true},
      {"newer, top level", HttpAnswer{200, "OK", manifest("v1.0.1", false)}, "1.0.1", std::nullopt, std::nullopt,
       true},
      {"same version", HttpAnswer{200, "OK", manifest("1.0.0", true)}, std::nullopt, std::nullopt, std::nullopt,
       false},
      {"older version", HttpAnswer{200, "OK", manifest("0.9.9", true)}, std::nullopt, std::nullopt, std::nullopt,
       false},
      {"204 means none", HttpAnswer{204, "No Content", ""}, std::nullopt, std::nullopt, std::nullopt, false},
      {"404", HttpAnswer{404, "Not Found", "nope"}, std::nullopt, std::nullopt, "файл обновлений недоступен",
       false},
      {"unreadable manifest", HttpAnswer{200, "OK", "{not json"}, std::nullopt, std::nullopt,
       "файл обновлений недоступен", false},
      {"manifest with a byte order mark", HttpAnswer{200, "OK", "\xEF\xBB\xBF" + manifest("1.2.0", true)}, "1.2.0",
       "Исправления", std::nullopt, true},
      {"manifest not UTF-8", HttpAnswer{200, "OK", "{\"notes\":\"\xFF\"," + manifest("1.2.0", false).substr(1)},
       std::nullopt, std::nullopt, "файл обновлений недоступен", false},
      {"manifest with a lone surrogate",
       HttpAnswer{200, "OK", R"({"notes":"\ud800",)" + manifest("1.2.0", false).substr(1)}, std::nullopt,
       std::nullopt, "файл обновлений недоступен", false},
      {"a key given twice counts once, the last",
       HttpAnswer{200, "OK", R"({"version":"0.1.0",)" + manifest("1.2.0", false).substr(1)}, "1.2.0", std::nullopt,
       std::nullopt, true},
      {"timeout", std::unexpected(HttpFailure{NetFault::Timeout, "Timeout was reached"}), std::nullopt,
       std::nullopt, "сервер обновлений не ответил", false},
      {"refused", std::unexpected(HttpFailure{NetFault::Connect, "Couldn't connect"}), std::nullopt, std::nullopt,
       "сервер обновлений не ответил", false},
      {"other transport failure keeps its own text",
       std::unexpected(HttpFailure{NetFault::Other, "SSL peer certificate"}), std::nullopt, std::nullopt,
       "SSL peer certificate", false},
  };
  for (const auto& c : cases) {
    // A new transport and a new Updates for each case, so a held update cannot leak into the next
    // one.
    FakeNet net;
    net.answers.emplace(kFeed, c.answer);
    Updates updates;
    std::vector<std::string> emitted;
    const UpdateState state =
        check_for_update(&updates, test_settings(), net.get(), [&](const std::string& j) { emitted.push_back(j); });
    EXPECT_EQ(state.current, "1.0.0") << c.name;
    EXPECT_EQ(state.available, c.available) << c.name;
    EXPECT_EQ(state.notes, c.notes) << c.name;
    EXPECT_EQ(state.error, c.error) << c.name;
    EXPECT_EQ(state.installable, c.available.has_value()) << c.name;
    // Stops the test on a wrong count, because the next line indexes the first element.
    ASSERT_EQ(emitted.size(), 1u) << c.name;
    EXPECT_EQ(emitted[0], json::to_json(state)) << c.name;
    ASSERT_TRUE(updates.last()) << c.name;
    EXPECT_EQ(json::to_json(*updates.last()), json::to_json(state)) << c.name;
    // A held update must exist exactly when one was offered; "no update" and failures both leave
    // this fresh slot empty.
    EXPECT_EQ(updates.take_pending().has_value(), c.holds) << c.name;
    EXPECT_EQ(net.requested, std::vector<std::string>{kFeed}) << c.name;
  }
}

TEST(UpdateCheck, AFailedCheckKeepsTheHeldUpdateAndASuccessfulOneReplacesIt) {
  FakeNet net;
  Updates updates;
  net.answers.emplace(kFeed, HttpAnswer{200, "OK", manifest("1.2.0", true)});
  // An empty emit function is accepted, and the check still records and holds its result.
  check_for_update(&updates, test_settings(), net.get(), nullptr);

  net.answers.clear();  // the host now refuses
  auto failed = check_for_update(&updates, test_settings(), net.get(), nullptr);
  EXPECT_EQ(failed.error, "сервер обновлений не ответил");
  // The last result describes the failed check, while the held slot still has the 1.2.0 found
  // earlier; the two are deliberately allowed to differ.
  EXPECT_EQ(updates.last()->available, std::nullopt);
  auto held = updates.take_pending();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->version, "1.2.0");
  // Taking the update emptied the slot. Without putting it back, the final assertion would pass
  // even if the 204 answer cleared nothing.
  updates.set_pending(held);

  // emplace does not overwrite an existing key, so this relies on the clear above.
  net.answers.emplace(kFeed, HttpAnswer{204, "No Content", ""});
  check_for_update(&updates, test_settings(), net.get(), nullptr);
  EXPECT_FALSE(updates.take_pending());
}

// A build without an update host or key says so as the check's answer. A host the build
// got wrong is named by the URL parser after "адрес обновлений: ".
TEST(UpdateCheck, AddressAndKeyProblemsNeedNoRequest) {
  struct Case {
    const char* name;
    std::string host;
    std::string pubkey;
    std::optional<std::string> error;
  };
  const std::string not_set_up(kNotSetUp);
  // A missing host or key gives one shared text. The malformed hosts must be refused before the
  // address is used: with "evil.example/x?" the fixed feed path would otherwise end up inside the
  // query.
  const Case cases[] = {
      {"no host", "", "k", not_set_up},
      {"no key", "updates.example", "", not_set_up},
      {"neither", "", "", not_set_up},
      {"a path and a query in the host", "evil.example/x?", "k", "адрес обновлений: Bad hostname"},
      {"a user in the host", "me@updates.example", "k", "адрес обновлений: Bad hostname"},
      {"a blank in the host", "updates example", "k", "адрес обновлений: Bad hostname"},
      {"a port out of range", "updates.example:99999999", "k", "адрес обновлений: Port number was not a decimal number between 0 and 65535"},
  };
  for (const auto& c : cases) {
    FakeNet net;
    Settings s = test_settings();
    s.host = c.host;
    s.pubkey = c.pubkey;
    Updates updates;
    std::vector<std::string> emitted;
    auto state = check_for_update(&updates, s, net.get(), [&](const std::string& j) { emitted.push_back(j); });
    EXPECT_EQ(state.error, c.error) << c.name;
    EXPECT_EQ(state.available, std::nullopt) << c.name;
    EXPECT_EQ(state.current, "1.0.0") << c.name;
    EXPECT_TRUE(net.requested.empty()) << c.name;
    // The result is recorded even though no request was made.
    ASSERT_TRUE(updates.last()) << c.name;
    EXPECT_EQ(emitted, std::vector<std::string>{json::to_json(state)}) << c.name;
  }
}

// A null Updates leaves nowhere to hold or record the offer, so the returned state and the single
// emit are the only results.
TEST(UpdateCheck, WithoutManagedStateTheResultIsStillEmitted) {
  FakeNet net;
  net.answers.emplace(kFeed, HttpAnswer{200, "OK", manifest("1.2.0", true)});
  int emitted = 0;
  auto state = check_for_update(nullptr, test_settings(), net.get(), [&](const std::string&) { ++emitted; });
  EXPECT_EQ(state.available, "1.2.0");
  EXPECT_EQ(emitted, 1);
}

// Signs packages for the install tests.
struct Keys {
  // Written into both the public key and the signature, so the two name the same key.
  std::array<unsigned char, 8> id{1, 2, 3, 4, 5, 6, 7, 8};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  Keys() {
    // sodium_init returns 1 when the library is already initialised, which is as good as 0; only a
    // negative value is a failure.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk.data(), sk.data());
  }
  static std::string b64(const std::string& s) {
    // The length macro counts the terminating NUL: 3 input bytes give 4 characters plus 1, so 5.
    // The pop_back below removes that extra byte.
    std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
  }
  // The inner line is 2 + 8 + 32 = 42 bytes in base64. The two-line key file is then encoded again
  // as a whole, the form Settings::pubkey expects.
  std::string pubkey() const {
    std::string raw = "Ed" + std::string(id.begin(), id.end()) + std::string(pk.begin(), pk.end());
    return b64("untrusted comment: key\n" + b64(raw) + "\n");
  }
  // Builds a minisign signature of the prehashed kind: the 64-byte BLAKE2b digest is signed rather
  // than the data itself, which the "ED" tag announces.
  std::string signature(const std::string& data) const {
    unsigned char digest[64];
    crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, digest, 64, sk.data());
    const std::string trusted = "timestamp:1";
    // The second signature covers the 64 signature bytes followed by the trusted comment without
    // its "trusted comment: " prefix, here 64 + 11 = 75 bytes.
    std::string global_msg(reinterpret_cast<char*>(sig), 64);
    global_msg += trusted;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                         global_msg.size(), sk.data());
    std::string line = "ED" + std::string(id.begin(), id.end()) + std::string(reinterpret_cast<char*>(sig), 64);
    return b64("untrusted comment: sig\n" + b64(line) + "\ntrusted comment: " + trusted + "\n" +
               b64(std::string(reinterpret_cast<char*>(global), 64)) + "\n");
  }
};

// A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test its own folder with an "old program" in it. The process id and test name keep
// parallel runs apart. `exe` is built from `dir`, so `dir` must stay declared first.
struct InstallTest : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("plavo-install-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path exe = dir / "plavo";
  void SetUp() override {
    fs::create_directories(dir);
    std::ofstream(exe) << "old program";
  }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(InstallTest, OutcomesOfTheDownload) {
  const Keys keys;
  const std::string package = "new program bytes";
  struct Case {
    const char* name;
    std::string url;
    HttpResult answer;
    std::string signature;
    std::optional<std::string> error;
  };
  // The tampered case signs the original bytes but serves one byte more. The size in the "too
  // large" text is 256 << 20 = 268435456. The plain http case does have an answer waiting, so its
  // failure comes from the address check and not from the transport.
  const std::vector<Case> cases = {
      {"verified package replaces the program", "https://updates.example/plavo",
       HttpAnswer{200, "OK", package}, keys.signature(package), std::nullopt},
      {"tampered package", "https://updates.example/plavo", HttpAnswer{200, "OK", package + "x"},
       keys.signature(package), "подпись обновления не сошлась — установка отменена"},
      {"signature not base64", "https://updates.example/plavo", HttpAnswer{200, "OK", package}, "%%%",
       "подпись обновления не сошлась — установка отменена"},
      {"404", "https://updates.example/plavo", HttpAnswer{404, "Not Found", ""}, keys.signature(package),
       "`Download request failed with status: 404 Not Found`"},
      {"timeout", "https://updates.example/plavo", std::unexpected(HttpFailure{NetFault::Timeout, "t"}),
       keys.signature(package), "сервер обновлений не ответил"},
      {"too large", "https://updates.example/plavo", std::unexpected(HttpFailure{NetFault::TooLarge, "big"}),
       keys.signature(package), "the update package is larger than 268435456 bytes"},
      {"plain http address", "http://updates.example/plavo", HttpAnswer{200, "OK", package},
       keys.signature(package), "the update package address is not https"},
  };
  for (const auto& c : cases) {
    // Restores the old contents, since a successful case has overwritten them.
    std::ofstream(exe, std::ios::trunc) << "old program";
    FakeNet net;
    net.answers.emplace(c.url, c.answer);
    Updates updates;
    updates.set_pending(HeldUpdate{"1.2.0", std::nullopt, c.url, c.signature});
    Settings settings = test_settings();
    settings.pubkey = keys.pubkey();
    auto result = install_update(&updates, settings, net.get(), exe);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
      EXPECT_EQ(slurp(exe), "old program") << c.name;
    } else {
      // The error text is evaluated only when the assertion fails, which matters because a
      // successful result has no error to read.
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(slurp(exe), package) << c.name;
      struct stat st {};
      ASSERT_EQ(::stat(exe.c_str(), &st), 0);
      // The file created by the stream has no execute bit, so the bit must come from the install.
      EXPECT_TRUE(st.st_mode & S_IXUSR) << c.name;
    }
    EXPECT_FALSE(fs::exists(exe.string() + ".part")) << c.name;
    // The held update is used at most once, whatever the outcome.
    EXPECT_FALSE(updates.take_pending()) << c.name;
    // An address that is not https must be turned down before any request.
    EXPECT_EQ(net.requested.size(), c.url.starts_with("https://") ? 1u : 0u) << c.name;
  }
}

TEST_F(InstallTest, NothingHeldMeansNoRequest) {
  FakeNet net;
  Updates updates;
  auto result = install_update(&updates, test_settings(), net.get(), exe);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Сначала проверьте обновления.");
  EXPECT_TRUE(net.requested.empty());
  // A null Updates is answered just like an empty slot.
  EXPECT_EQ(install_update(nullptr, test_settings(), net.get(), exe).error(), "Сначала проверьте обновления.");
}

// Both threads compete for one held update. Whichever takes it first downloads and installs; the
// other finds the slot empty and stops before any request.
TEST_F(InstallTest, TwoInstallsAtOnceDownloadOnce) {
  const Keys keys;
  const std::string package = "pkg";
  FakeNet net;
  net.answers.emplace("https://u.example/p", HttpAnswer{200, "OK", package});
  Updates updates;
  updates.set_pending(HeldUpdate{"1.2.0", std::nullopt, "https://u.example/p", keys.signature(package)});
  Settings settings = test_settings();
  settings.pubkey = keys.pubkey();
  std::mutex m;
  std::vector<std::string> requested;
  HttpGet get = [&](const std::string& url, std::size_t limit) {
    {
      // Both threads may call this function, so the list needs its own lock, released before the
      // answer is fetched.
      std::lock_guard lock(m);
      requested.push_back(url);
    }
    return net.get()(url, limit);
  };
  std::expected<void, std::string> a, b;
  std::thread t1([&] { a = install_update(&updates, settings, get, exe); });
  std::thread t2([&] { b = install_update(&updates, settings, get, exe); });
  t1.join();
  t2.join();
  EXPECT_EQ(requested.size(), 1u);
  // Exactly one install succeeds, but either thread may win, so the next line reads the error from
  // whichever lost.
  EXPECT_NE(a.has_value(), b.has_value());
  EXPECT_EQ((a ? b : a).error(), "Сначала проверьте обновления.");
}

TEST_F(InstallTest, ReplaceFailsCleanlyInAMissingFolder) {
  // The parent folder is not created on demand; the system's reason has to appear somewhere in the
  // error text.
  auto result = replace_file(dir / "missing" / "plavo", "bytes");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("No such file or directory"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace quembly_lib::updates
