// KeyringStore against a real gnome-keyring: each test process starts its own D-Bus
// session bus and a gnome-keyring-daemon unlocked with a known password, with HOME and
// the XDG folders in a temporary folder, so the user's own keyring is never touched.
//
// The binary is also its own probe: `keyring_store_tests --probe-get NAME` prints what a
// get answers in the environment it was started with, so a test can watch a process that
// has never reached a bus (libsecret keeps its first connection for the process's life).
#include "keyring/keyring_store.hpp"

#include <libsecret/secret.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "storage/storage_testing.hpp"

namespace {

using quembly_lib::keystore::KeyringStore;
using vindrel_core::testing::TempDir;

constexpr const char* kKeyringPassword = "pw";

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> span) { return {span.begin(), span.end()}; }

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One private session: dbus-daemon, then gnome-keyring-daemon in the foreground so its
// pid is ours to stop. Stopped in the reverse order on destruction.
class PrivateKeyring {
 public:
  static bool installed() {
    gchar* path = g_find_program_in_path("gnome-keyring-daemon");
    g_free(path);
    return path != nullptr;
  }

  // Empty on success, else why the session did not start. With `unlock` the daemon makes
  // and unlocks the login keyring, as a desktop's log-in does; without it the key store
  // has no collection but the session's, as on a desktop that never made one. With
  // `exported`, this process's own environment is pointed at the session; otherwise only
  // probes started with bus_address() reach it.
  std::string start(bool unlock = true, bool exported = true) {
    unlock_ = unlock;
    for (const char* sub : {"home", "home/.local/share", "home/.config", "home/.cache", "run"}) {
      std::filesystem::create_directories(dir_.path() / sub);
    }
    std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms::owner_all);

    std::string bus_arg = fmt::format("--address=unix:path={}", (dir_.path() / "bus").string());
    std::array<const char*, 6> bus_argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                           bus_arg.c_str(), nullptr};
    gint bus_out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(bus_argv.data()), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
                                  nullptr, nullptr, &bus_pid_, nullptr, &bus_out, nullptr, &error)) {
      std::string why = fmt::format("dbus-daemon did not start: {}", error->message);
      g_error_free(error);
      return why;
    }
    std::string address;
    char c;
    while (read(bus_out, &c, 1) == 1 && c != '\n') address.push_back(c);
    close(bus_out);
    if (address.empty()) return "dbus-daemon printed no address";

    address_ = address;
    // libsecret and the keyring daemon both read these; set before either runs.
    if (exported) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    if (exported) {
      for (const auto& [name, value] : daemon_environment()) setenv(name.c_str(), value.c_str(), 1);
    }
    return start_daemon();
  }

  // Stops the key store and starts it again on the same bus and folders, as a desktop
  // whose keyring daemon was restarted; the login keyring is unlocked again.
  std::string restart_daemon() {
    kill(keyring_pid_, SIGTERM);
    waitpid(keyring_pid_, nullptr, 0);
    keyring_pid_ = 0;
    // The bus answers for the name until it sees the old owner gone.
    for (int attempt = 0; attempt < 100 && name_owned(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return start_daemon();
  }

  const std::string& bus_address() const { return address_; }

  ~PrivateKeyring() {
    for (GPid* pid : {&keyring_pid_, &bus_pid_}) {
      if (*pid <= 0) continue;
      kill(*pid, SIGTERM);
      waitpid(*pid, nullptr, 0);
    }
  }

  std::filesystem::path login_keyring_file() const {
    return dir_.path() / "home/.local/share/keyrings/login.keyring";
  }

 private:
  std::vector<std::pair<std::string, std::string>> daemon_environment() const {
    return {
        {"DBUS_SESSION_BUS_ADDRESS", address_},
        {"HOME", (dir_.path() / "home").string()},
        {"XDG_DATA_HOME", (dir_.path() / "home/.local/share").string()},
        {"XDG_CONFIG_HOME", (dir_.path() / "home/.config").string()},
        {"XDG_CACHE_HOME", (dir_.path() / "home/.cache").string()},
        {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
    };
  }

  std::string start_daemon() {
    std::vector<std::string> environment;
    for (const auto& [name, value] : daemon_environment()) environment.push_back(name + "=" + value);
    if (const char* path = getenv("PATH")) environment.push_back(std::string("PATH=") + path);
    std::vector<const char*> envp;
    for (const auto& entry : environment) envp.push_back(entry.c_str());
    envp.push_back(nullptr);
    std::vector<const char*> keyring_argv = {"gnome-keyring-daemon", "--foreground", "--components=secrets"};
    if (unlock_) keyring_argv.push_back("--unlock");
    keyring_argv.push_back(nullptr);
    gint keyring_in = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(keyring_argv.data()), const_cast<gchar**>(envp.data()),
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                  nullptr, nullptr, &keyring_pid_, &keyring_in, nullptr, nullptr, &error)) {
      std::string why = fmt::format("gnome-keyring-daemon did not start: {}", error->message);
      g_error_free(error);
      return why;
    }
    // --unlock reads the password up to end of input.
    ssize_t written =
        unlock_ ? write(keyring_in, kKeyringPassword, std::char_traits<char>::length(kKeyringPassword)) : 0;
    close(keyring_in);
    if (written < 0) return "the keyring's password could not be written";
    if (!unlock_) {
      for (int attempt = 0; attempt < 100; ++attempt) {
        if (name_owned()) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return "gnome-keyring-daemon took no name on the bus within 10 s";
    }
    return wait_for_default_collection(address_);
  }

  // Whether a key store owns its name on the private bus; asking the bus itself starts
  // nothing.
  bool name_owned() const {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
  }

  bool unlock_ = true;
  std::string address_;
  // The daemon answers on the bus once it owns its name; the login collection it creates
  // for --unlock is the default one by then.
  std::string wait_for_default_collection(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
      std::string why = fmt::format("the private bus did not answer: {}", error->message);
      g_error_free(error);
      return why;
    }
    std::string why = "gnome-keyring-daemon gave no default collection within 10 s";
    for (int attempt = 0; attempt < 100; ++attempt) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
          g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr,
          nullptr);
      if (reply) {
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        bool ready = std::string_view(path) != "/";
        g_variant_unref(reply);
        if (ready) {
          why.clear();
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    g_object_unref(bus);
    return why;
  }

  TempDir dir_;
  GPid bus_pid_ = 0;
  GPid keyring_pid_ = 0;
};

// What the keyring holds, read past the store: every item with the given attribute.
struct ItemView {
  std::string path;
  std::string label;
  std::string target;
  std::string service;
  std::string username;
};

std::vector<ItemView> items_where(const char* attribute, const std::string& value) {
  std::vector<ItemView> found;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  if (!service) return found;
  GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(query, const_cast<char*>(attribute), const_cast<char*>(value.c_str()));
  GList* items = secret_service_search_sync(service, nullptr, query,
                                            SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr,
                                            nullptr);
  for (GList* at = items; at; at = at->next) {
    SecretItem* item = SECRET_ITEM(at->data);
    ItemView view;
    view.path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    gchar* label = secret_item_get_label(item);
    view.label = label ? label : "";
    g_free(label);
    GHashTable* attributes = secret_item_get_attributes(item);
    auto read = [&](const char* key) {
      auto* text = static_cast<const char*>(g_hash_table_lookup(attributes, key));
      return std::string(text ? text : "");
    };
    view.target = read("target");
    view.service = read("service");
    view.username = read("username");
    g_hash_table_unref(attributes);
    found.push_back(std::move(view));
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(query);
  g_object_unref(service);
  return found;
}

class KeyringStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!PrivateKeyring::installed()) return;
    keyring_ = new PrivateKeyring();
    start_error_ = new std::string(keyring_->start());
  }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
    delete start_error_;
    start_error_ = nullptr;
  }
  void SetUp() override {
    if (!keyring_) {
      GTEST_SKIP() << "gnome-keyring-daemon is not installed (scripts/install-deps.sh installs gnome-keyring)";
    }
    ASSERT_TRUE(start_error_->empty()) << *start_error_;
  }

  std::optional<std::vector<std::uint8_t>> get(std::string_view name) {
    auto got = store_.get_secret(name);
    EXPECT_TRUE(got) << got.error();
    if (!got || !*got) return std::nullopt;
    return bytes_of((*got)->span());
  }

  static PrivateKeyring* keyring_;
  static std::string* start_error_;
  KeyringStore store_;
};

PrivateKeyring* KeyringStoreTest::keyring_ = nullptr;
std::string* KeyringStoreTest::start_error_ = nullptr;

TEST_F(KeyringStoreTest, ReturnsExactlyTheBytesWritten) {
  std::vector<std::uint8_t> key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 1);
  struct Case {
    const char* label;
    std::string name;
    std::vector<std::uint8_t> value;
  };
  const std::vector<Case> cases = {
      {"data key under its key id", "0123456789abcdef0123456789abcdef", key},
      {"zero bytes and bytes that are not UTF-8", "odd", {0x00, 0xff, 0xc3, 0x28, 0x00, 0x80, 0x00}},
      {"session JSON", "fedcba9876543210fedcba9876543210", bytes_of(R"({"userId":"u-1","token":"t"})")},
      {"the largest value", "largest", std::vector<std::uint8_t>(2560, 0xa5)},
      {"one byte", "one", {0x00}},
      {"empty", "empty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto written = store_.set_secret(c.name, c.value);
    ASSERT_TRUE(written) << written.error();
    auto back = get(c.name);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.value);
  }
}

TEST_F(KeyringStoreTest, MissingEntriesAreAbsentAndDeleteIsIdempotent) {
  EXPECT_EQ(get("never-written"), std::nullopt);
  auto never = store_.delete_secret("never-written");
  EXPECT_TRUE(never) << never.error();

  ASSERT_TRUE(store_.set_secret("abc", bytes_of("first")));
  ASSERT_TRUE(store_.set_secret("abc", bytes_of("second")));
  EXPECT_EQ(get("abc"), bytes_of("second"));
  // Replaced in place, not a second item beside the first.
  EXPECT_EQ(items_where("target", "backup-key-abc.com.quembly.app").size(), 1u);

  ASSERT_TRUE(store_.delete_secret("abc"));
  EXPECT_EQ(get("abc"), std::nullopt);
  EXPECT_TRUE(items_where("target", "backup-key-abc.com.quembly.app").empty());
  auto again = store_.delete_secret("abc");
  EXPECT_TRUE(again) << again.error();
}

TEST_F(KeyringStoreTest, EntriesAreApartByName) {
  ASSERT_TRUE(store_.set_secret("a", bytes_of("for a")));
  ASSERT_TRUE(store_.set_secret("ab", bytes_of("for ab")));
  ASSERT_TRUE(store_.delete_secret("a"));
  EXPECT_EQ(get("a"), std::nullopt);
  EXPECT_EQ(get("ab"), bytes_of("for ab"));
}

TEST_F(KeyringStoreTest, ItemCarriesTheCredentialNamesInThePersistentCollection) {
  ASSERT_TRUE(store_.set_secret("abc", bytes_of("value-that-must-stay-encrypted")));
  auto items = items_where("target", "backup-key-abc.com.quembly.app");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].username, "backup-key-abc");
  EXPECT_EQ(items[0].service, "com.quembly.app");
  EXPECT_FALSE(items[0].label.empty());
  EXPECT_EQ(items[0].label.find("value-that"), std::string::npos);
  // The login collection, which gnome-keyring keeps on disk, not the "session" one that
  // ends with the login.
  EXPECT_TRUE(items[0].path.starts_with("/org/freedesktop/secrets/collection/login/")) << items[0].path;

  // On disk the keyring holds the item, encrypted: the value's bytes are not in the file.
  std::string file;
  for (int attempt = 0; attempt < 50 && file.empty(); ++attempt) {
    file = slurp(keyring_->login_keyring_file());
    if (file.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(file.empty()) << "no keyring file at " << keyring_->login_keyring_file();
  EXPECT_EQ(file.find("value-that-must-stay-encrypted"), std::string::npos);
}

TEST_F(KeyringStoreTest, RefusesOverLimitsBeforeAskingTheService) {
  struct Case {
    const char* label;
    std::string name;
    std::size_t value_size;
    const char* error;
  };
  const std::vector<Case> refused = {
      {"value of 2,561 bytes", "bigger", 2561, "Attribute 'secret' is longer than platform limit of 2560 chars"},
      // "backup-key-" is 11 bytes, so 503 characters make a 514-byte user name.
      {"user name of 514 bytes", std::string(503, 'n'), 1, "Attribute 'user' is longer than platform limit of 513 chars"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    auto written = store_.set_secret(c.name, std::vector<std::uint8_t>(c.value_size, 7));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
  }
  EXPECT_TRUE(items_where("target", "backup-key-bigger.com.quembly.app").empty());
  EXPECT_TRUE(items_where("username", "backup-key-" + std::string(503, 'n')).empty());

  const std::string long_name(503, 'n');
  auto get_long = store_.get_secret(long_name);
  ASSERT_FALSE(get_long);
  EXPECT_EQ(get_long.error(), "Attribute 'user' is longer than platform limit of 513 chars");
  auto delete_long = store_.delete_secret(long_name);
  ASSERT_FALSE(delete_long);
  EXPECT_EQ(delete_long.error(), "Attribute 'user' is longer than platform limit of 513 chars");

  // The limits themselves are allowed.
  const std::string longest_name(502, 'n');
  auto at_limit = store_.set_secret(longest_name, std::vector<std::uint8_t>(2560, 7));
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(get(longest_name), std::vector<std::uint8_t>(2560, 7));
}

TEST_F(KeyringStoreTest, ThreadsMayCallAtOnce) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 10;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      KeyringStore store;  // stateless: a store per thread is the same store
      std::string name = fmt::format("thread-{}", t);
      for (int round = 0; round < kRounds && failures[t].empty(); ++round) {
        std::vector<std::uint8_t> value(16, static_cast<std::uint8_t>(t * 16 + round));
        if (auto set = store.set_secret(name, value); !set) failures[t] = set.error();
        auto got = store.get_secret(name);
        if (!got) {
          failures[t] = got.error();
        } else if (!*got || bytes_of((*got)->span()) != value) {
          failures[t] = fmt::format("round {}: another value came back", round);
        }
      }
      if (auto removed = store.delete_secret(name); !removed && failures[t].empty()) failures[t] = removed.error();
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

// A key store restarted under a running program forgets the transfer session libsecret
// opened with it; the next call reaches the new one, and the login keyring it unlocked
// again still holds what was written before.
TEST_F(KeyringStoreTest, AKeyStoreStartedAgainIsReachedOnTheNextUse) {
  ASSERT_TRUE(store_.set_secret("before-restart", bytes_of("kept on disk")));
  ASSERT_EQ(keyring_->restart_daemon(), "");
  EXPECT_EQ(get("before-restart"), bytes_of("kept on disk"));
  auto written = store_.set_secret("after-restart", bytes_of("new"));
  EXPECT_TRUE(written) << written.error();
  EXPECT_EQ(get("after-restart"), bytes_of("new"));
  ASSERT_EQ(keyring_->restart_daemon(), "");
  auto removed = store_.delete_secret("after-restart");
  EXPECT_TRUE(removed) << removed.error();
  EXPECT_EQ(get("after-restart"), std::nullopt);
}

// Runs this binary as a probe (`what` is --probe-get or --probe-set) with the given session
// bus address; its output.
std::string probe(const std::string& bus_address, const char* what = "--probe-get") {
  std::string command = fmt::format("DBUS_SESSION_BUS_ADDRESS='{}' /proc/{}/exe {} abc 2>&1", bus_address,
                                    getpid(), what);
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 512> buffer;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

TEST(KeyringStoreUnreachable, NoBusIsReportedAsStorageOutOfReach) {
  TempDir dir;
  std::string out = probe(fmt::format("unix:path={}", (dir.path() / "no-bus").string()));
  EXPECT_TRUE(out.starts_with("Couldn't access platform secure storage: Secret Service: ")) << out;
}

// A desktop whose key store never made a login keyring: the service is asked to make the
// default collection, which takes the person's answer to its password prompt. Here no
// prompt can be shown (the bus has no display to start one on), so the write says that,
// not which object path was missing, and nothing is stored anywhere.
TEST(KeyringStoreWithoutLogin, AMissingDefaultCollectionIsAskedForAndItsRefusalSaid) {
  if (!PrivateKeyring::installed()) GTEST_SKIP() << "gnome-keyring-daemon is not installed";
  PrivateKeyring bare;
  ASSERT_EQ(bare.start(/*unlock=*/false, /*exported=*/false), "");
  std::string out = probe(bare.bus_address(), "--probe-set");
  EXPECT_TRUE(out.starts_with("Platform secure storage failure: Secret Service: the key store has no default "
                              "collection and did not create one"))
      << out;
  EXPECT_EQ(out.find("/collection/login"), std::string::npos) << out;
  EXPECT_EQ(probe(bare.bus_address(), "--probe-get"), "absent\n");
}

}  // namespace

int main(int argc, char** argv) {
  // The key store's prompts need a display; none of these checks answers one, and a
  // prompt on the developer's own screen would hold a check until it is closed.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  if (argc == 3 && std::string_view(argv[1]) == "--probe-set") {
    KeyringStore store;
    auto written = store.set_secret(argv[2], std::vector<std::uint8_t>{1, 2, 3});
    std::cout << (written ? std::string("stored") : written.error()) << '\n';
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--probe-get") {
    KeyringStore store;
    auto got = store.get_secret(argv[2]);
    if (!got) {
      std::cout << got.error() << '\n';
    } else {
      std::cout << (*got ? "present" : "absent") << '\n';
    }
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
