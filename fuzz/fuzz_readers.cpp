// fuzz_readers SECONDS [--seed N] [--crash-dir DIR] [--only READER] [--verbose]
// fuzz_readers --replay READER FILE
//
// Feeds mutated input to every reader of outside input, in this process, for SECONDS:
// the JSON text of a command's arguments, every command of the table by name against a
// Core in memory, the recurrence rules and the stored occurrence patch, the three layers
// of a backup file (header, compressed frame, payload), the sync record payload and the
// server's page of records, and the update feed with its signature. Each reader starts
// from valid seeds (the shapes its tests use) and keeps the inputs it accepted as further
// seeds, so mutations reach past the first check.
//
// A fault is anything a sanitizer reports or a fatal signal (the process dies), an exception out of a
// reader, an input that runs longer than a minute, or a reader's own answer that breaks
// its contract (a command answering twice or with text that is not JSON, a value that
// does not survive its writer and reader). The input at fault is written to the crash
// folder as crash-READER, for --replay. The exit code is 0 only when no fault was seen.
//
// The last line printed is the count of inputs tried, in total and by reader.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif
#include <time.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "backup/backup_file.hpp"
#include "backup/restore.hpp"
#include "catalogue.hpp"
#include "managed_state.hpp"
#include "frame/invoke.hpp"
#include "frame/save_dialog.hpp"
#include "json/read.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "services/minisign.hpp"
#include "mutator.hpp"
#include "recurrence/recurrence.hpp"
#include "recurrence/rrule.hpp"
#include "sample_args.hpp"
#include "storage/db.hpp"
#include "storage/secret_store.hpp"
#include "sync/payload.hpp"
#include "sync/wire.hpp"
#include "services/updates.hpp"

namespace plavo_fuzz {
namespace {

namespace fs = std::filesystem;
namespace json = quembly_lib::json;
namespace lib = quembly_lib::lib;
using Clock = std::chrono::steady_clock;

// The processor time the process has used, in seconds: the fuzzing thread's, as the
// watchdog's sleeps.
double processor_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A reader's contract broken by an input it was given; thrown out of the reader's run
// and reported as a fault like an escaped exception.
struct ContractBroken {
  std::string what;
};
[[noreturn]] void broken(std::string what) { throw ContractBroken{std::move(what)}; }

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string text_of(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }

struct Reader {
  std::string name;
  std::vector<std::string> corpus;  // the seeds, then accepted inputs
  std::vector<std::string> tokens;
  std::size_t max_size = 4096;
  int weight = 1;  // share of the running time
  // Runs one input; true when the reader accepted it.
  std::function<bool(const std::string&)> run;
  // A new input from a corpus entry; the default mutates the whole entry.
  std::function<std::string(Reader&, Rng&)> next;
  std::size_t seeds = 0;
  std::uint64_t tried = 0;
  std::uint64_t accepted = 0;
};

// ---- What a fault leaves behind.

struct Current {
  std::mutex mutex;
  std::string reader;
  std::string input;
  Clock::time_point started;
  bool running = false;
};
Current g_current;
fs::path g_crash_dir = ".";
// The command lines a Core has answered since it was made: a fault in a command may
// depend on what came before it, so they are written out with the input at fault.
std::vector<std::string> g_command_log;

void save_current_input(std::string_view why) {
  // Called from the sanitizer's death callback and the watchdog: no lock is taken if
  // the faulting thread holds it already; the copy may then be a little stale.
  std::unique_lock lock(g_current.mutex, std::try_to_lock);
  const fs::path file = g_crash_dir / ("crash-" + g_current.reader);
  std::ofstream(file, std::ios::binary) << g_current.input;
  if (g_current.reader == "args") {
    std::ofstream log(g_crash_dir / "crash-args-history", std::ios::binary);
    for (const auto& line : g_command_log) log << line << '\n';
  }
  std::fprintf(stderr, "fuzz: %.*s in reader %s; input (%zu bytes) saved to %s\n", static_cast<int>(why.size()),
               why.data(), g_current.reader.c_str(), g_current.input.size(), file.c_str());
}

#if defined(__SANITIZE_ADDRESS__)
void on_sanitizer_death() { save_current_input("sanitizer report"); }

void save_input_on_death() { __sanitizer_set_death_callback(on_sanitizer_death); }
#else
// Without the sanitizers (the fuzzing every check runs, on the optimised build) a bad
// access ends the process by a signal: the input at fault is saved the same way, then the
// signal takes its default course, so the exit still says what happened.
void on_fatal_signal(int signal) {
  save_current_input(strsignal(signal));
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void save_input_on_death() {
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, on_fatal_signal);
}
#endif

// Stops the run when one input takes longer than a minute: a reader that loops or
// grinds on a small input is a fault too.
void watchdog(const std::atomic<bool>& done) {
  constexpr auto kLimit = std::chrono::seconds(60);
  while (!done.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::unique_lock lock(g_current.mutex);
    if (g_current.running && Clock::now() - g_current.started > kLimit) {
      lock.unlock();
      save_current_input("an input ran over a minute");
      std::_Exit(1);
    }
  }
}

// ---- JSON text (the frame's reader of every argument text).

void check_json_round_trip(const json::Value& value, std::string_view what) {
  std::string written;
  json::write_parsed(written, value);
  auto again = json::parse(written);
  if (!again) broken(fmt::format("{}: written JSON does not read back: {}", what, again.error()));
  std::string rewritten;
  json::write_parsed(rewritten, *again);
  if (rewritten != written) broken(fmt::format("{}: JSON changed on a round trip: {} / {}", what, written, rewritten));
}

Reader json_reader() {
  Reader r;
  r.name = "json";
  r.corpus = {R"({"a":500,"a":500.0,"b":-3,"c":18446744073709551616,"d":"x\u00e9\ud83d\ude00"})",
              R"(["a\u0000b"])",
              R"({"id":"t1","title":"Купить молоко","tags":["a","b"],"due":null,"done":false})",
              "[18446744073709551615,-9223372036854775808,-9223372036854775809,-0,-0.0,1e-400,2.5E-3]",
              R"({"input":{"position":{"kind":"before","id":"x"},"patch":{"startAt":1767225600000.5}}})",
              "\xEF\xBB\xBF{\"bom\":true}",
              R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]])",
              R"("\u12G4")",
              R"({"a":1,})"};
  r.tokens = {"{", "}", "[", "]", ",", ":", "\"", "\\u", "\\ud83d\\ude00", "true", "false", "null", "1e400", "-"};
  r.run = [](const std::string& input) {
    auto value = json::parse(input);
    auto document = json::parse_document(input);
    if (value && !document) broken("parse accepts what parse_document refuses");
    if (!document) return false;
    check_json_round_trip(*document, "json");
    // The readers every argument goes through.
    (void)json::read_string(*document);
    (void)json::read_i64(*document);
    (void)json::read_i32(*document);
    (void)json::read_u8(*document);
    (void)json::read_u32(*document);
    (void)json::read_f64(*document);
    (void)json::read_string_list(*document);
    constexpr std::string_view kNames[] = {"first", "last", "before", "after"};
    (void)json::read_unit_variant(*document, kNames);
    return value.has_value();
  };
  return r;
}

// ---- The command table.

class CommandBench {
 public:
  explicit CommandBench(const fs::path& dir)
      : dialogs_(std::optional<std::string>((dir / "saved").string()),
                 std::optional<std::string>((dir / "picked").string())) {
    reset();
  }

  // A new empty Core: the database grows with every command, and a long run should
  // not slow down to the speed of a large one.
  void reset() {
    auto core = vindrel_core::db::Core::open_in_memory();
    if (!core) {
      std::fprintf(stderr, "fuzz: no Core in memory: %s\n", core.error().message().c_str());
      std::exit(2);
    }
    state_ = std::make_unique<lib::ManagedState>();
    core_ = std::move(*core);
    core_->install_secret_store(std::make_shared<vindrel_core::secret_store::MemorySecretStore>());
    state_->core.set(core_.get());
    state_->dialogs.set(&dialogs_);
    picked_ = std::make_unique<vindrel_core::backup::PickedBackup>();
    state_->picked.set(picked_.get());
    g_command_log.clear();
  }

  struct Answer {
    int answers = 0;
    bool ok = false;
    std::string json;
  };
  Answer call(std::string_view name, std::string_view args) {
    Answer a;
    lib::invoke(*state_, name, args, [&](bool ok, std::string text) {
      ++a.answers;
      a.ok = ok;
      a.json = std::move(text);
    });
    return a;
  }

 private:
  lib::FixedPathSaveDialogs dialogs_;
  std::unique_ptr<vindrel_core::db::Core> core_;
  std::unique_ptr<lib::ManagedState> state_;
  std::unique_ptr<vindrel_core::backup::PickedBackup> picked_;
};

// Every string under a key that names an id, so later samples can refer to what exists.
void collect_ids(const json::Value& v, std::vector<std::string>& out, std::size_t limit) {
  if (out.size() >= limit) return;
  if (v.kind() == json::Value::Kind::Array) {
    for (const auto& item : v.as_array()) collect_ids(item, out, limit);
  } else if (v.kind() == json::Value::Kind::Object) {
    for (const auto& [key, item] : v.as_object()) {
      const bool id_key = key == "id" || key.ends_with("Id");
      if (id_key && item.kind() == json::Value::Kind::String && out.size() < limit) {
        out.push_back(item.as_string());
      } else {
        collect_ids(item, out, limit);
      }
    }
  }
}

struct CommandReader {
  lib::InterfaceSchema schema = lib::build_interface_schema();
  std::vector<const quembly_lib::schema::CommandDesc*> commands;
  std::unique_ptr<CommandBench> bench;
  std::unique_ptr<ArgSampler> sampler;
  std::size_t base_strings = 0;
  std::uint64_t since_reset = 0;
};

std::size_t g_command_count = 0;

Reader args_reader(const fs::path& dir, Rng& rng) {
  auto cr = std::make_shared<CommandReader>();
  const lib::ManagedState without_app;
  for (const auto& desc : cr->schema.commands) {
    const auto* spec = quembly_lib::commands::find_command(desc.name);
    // Commands on the running application are unknown without one (as in plavo-invoke);
    // every other command runs, its files going to the run's folder (see run()).
    if (!spec || (spec->available && !spec->available(without_app))) continue;
    cr->commands.push_back(&desc);
  }
  g_command_count = cr->commands.size();
  cr->bench = std::make_unique<CommandBench>(dir);
  cr->sampler = std::make_unique<ArgSampler>(cr->schema.registry, rng);
  cr->base_strings = cr->sampler->strings().size();

  Reader r;
  r.name = "args";
  r.weight = 4;
  r.max_size = 8192;
  for (int round = 0; round < 3; ++round) {
    for (const auto* desc : cr->commands) {
      r.corpus.push_back(std::string(desc->name) + "\t" + cr->sampler->sample(*desc));
    }
  }
  r.tokens = {"null", "\"\"", "[]", "{}", "true", "-1", "1e300", "\"kind\":", "\"id\":", ",", "\"2026-13-40\"",
              "\"FREQ=SECONDLY;INTERVAL=1\"", "\"Mars/Olympus\""};
  // Half of the inputs are fresh samples (which name the ids the Core holds now), half
  // mutations of a corpus entry; the command name is kept, only the arguments change.
  r.next = [cr](Reader& self, Rng& rng) {
    if (rng.one_in(2)) {
      const auto* desc = cr->commands[rng.below(cr->commands.size())];
      return std::string(desc->name) + "\t" + cr->sampler->sample(*desc);
    }
    const std::string& base = self.corpus[rng.below(self.corpus.size())];
    const std::string& other = self.corpus[rng.below(self.corpus.size())];
    const std::size_t tab = base.find('\t');
    const std::size_t other_tab = other.find('\t');
    Mutator m(rng, self.tokens);
    return base.substr(0, tab + 1) +
           m.mutate(std::string_view(base).substr(tab + 1), std::string_view(other).substr(other_tab + 1),
                    self.max_size);
  };
  r.run = [cr](const std::string& input) {
    constexpr std::uint64_t kResetEvery = 2000;
    if (++cr->since_reset > kResetEvery) {
      cr->since_reset = 0;
      cr->bench->reset();
      cr->sampler->strings().resize(cr->base_strings);
    }
    g_command_log.push_back(input);
    const std::size_t tab = input.find('\t');
    const std::string_view name = std::string_view(input).substr(0, tab);
    const std::string_view args = tab == std::string::npos ? "{}" : std::string_view(input).substr(tab + 1);
    auto answer = cr->bench->call(name, args);
    if (answer.answers != 1) broken(fmt::format("{} answered {} times", name, answer.answers));
    auto parsed = json::parse(answer.json);
    if (!parsed) broken(fmt::format("{} answered text that is not JSON: {}", name, answer.json));
    if (answer.ok) collect_ids(*parsed, cr->sampler->strings(), cr->base_strings + 200);
    return answer.ok;
  };
  return r;
}

// ---- Recurrence rules and the stored occurrence patch.

// An input is three lines: the zone, the start (milliseconds, or a date for a start at
// the beginning of that day) and the rule.
Reader rrule_reader() {
  Reader r;
  r.name = "rrule";
  const char* rules[] = {"FREQ=DAILY",
                         "FREQ=DAILY;INTERVAL=3",
                         "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH",
                         "FREQ=MONTHLY;BYMONTHDAY=31",
                         "FREQ=MONTHLY;BYDAY=-1FR",
                         "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
                         "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29",
                         "FREQ=HOURLY;INTERVAL=5",
                         "FREQ=HOURLY;BYDAY=MO",
                         "FREQ=MINUTELY;INTERVAL=7",
                         "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=10",
                         "FREQ=DAILY;UNTIL=20250305T005959Z",
                         "FREQ=DAILY;UNTIL=20250303",
                         "FREQ=DAILY;UNTIL=20250304T195959",
                         "FREQ=MONTHLY;BYDAY=5MO",
                         "FREQ=YEARLY;BYMONTH=3;BYDAY=5SU",
                         "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30",
                         "FREQ=SECONDLY;BYHOUR=3",
                         "FREQ=DAILY;COUNT=2;UNTIL=20250301T000000Z"};
  const char* starts[] = {"1736150400000", "2025-03-30", "1741482000000", "-62135596800000", "2025-11-02"};
  const char* zones[] = {"Europe/Berlin", "America/New_York", "UTC", "Australia/Lord_Howe", "Asia/Kathmandu"};
  std::size_t i = 0;
  for (const char* rule : rules) {
    r.corpus.push_back(fmt::format("{}\n{}\n{}", zones[i % std::size(zones)], starts[i % std::size(starts)], rule));
    ++i;
  }
  r.tokens = {"FREQ=", "YEARLY", "MONTHLY", "WEEKLY", "DAILY", "HOURLY", "MINUTELY", "SECONDLY", ";INTERVAL=",
              ";COUNT=", ";UNTIL=", ";BYDAY=", ";BYMONTHDAY=", ";BYYEARDAY=", ";BYWEEKNO=", ";BYMONTH=",
              ";BYSETPOS=", ";BYHOUR=", ";BYMINUTE=", ";BYSECOND=", ";WKST=", "MO", "SU", "-53", "366", "T000000Z",
              "99991231", "\n"};
  r.max_size = 512;
  r.run = [](const std::string& input) {
    std::istringstream lines(input);
    std::string zone_name, start_text, rule_text;
    std::getline(lines, zone_name);
    std::getline(lines, start_text);
    std::getline(lines, rule_text, '\0');
    auto zone = vindrel_core::recurrence::parse_zone(zone_name);
    if (!zone) return false;
    std::int64_t start = 0;
    if (auto day = vindrel_core::recurrence::local_instant(start_text, **zone)) {
      start = *day;
    } else {
      start = vindrel_core::recurrence::ms_from_number(std::strtod(start_text.c_str(), nullptr));
    }
    constexpr std::string_view kEnds[] = {"UNTIL", "COUNT"};
    (void)vindrel_core::recurrence::rule_parts_without_end(rule_text, kEnds);
    (void)vindrel_core::recurrence::end_rule_at(rule_text, vindrel_core::rrule::add_sat(start, 86400000));
    auto rule = vindrel_core::recurrence::parse_rule(rule_text, **zone, start);
    if (!rule) return false;
    // One bounded expansion forward, one reaching, one count.
    constexpr std::int64_t kYear = 366LL * 86400000;
    (void)rule->starts_between(vindrel_core::rrule::sub_sat(start, 1), vindrel_core::rrule::add_sat(start, kYear), 64);
    (void)rule->starts_reaching(vindrel_core::rrule::add_sat(start, 5 * kYear),
                                vindrel_core::rrule::add_sat(start, 6 * kYear), 8);
    (void)rule->count_before(vindrel_core::rrule::add_sat(start, 30 * 86400000LL));
    (void)rule->count();
    return true;
  };
  return r;
}

Reader patch_reader() {
  Reader r;
  r.name = "patch";
  r.corpus = {R"({"title":"a\u0000b","startAt":null,"endAt":null,"startDate":null,"endDate":null})",
              R"({"title":"Встреча","startAt":1767225600000,"endAt":1767229200000})",
              R"({"startDate":"2026-03-01","endDate":"2026-03-02"})", R"({"endAt":1,"endAt":2})", R"({"title":)"};
  r.tokens = {"\"title\":", "\"startAt\":", "\"endAt\":", "\"startDate\":", "\"endDate\":", "null", "1e20", "{", "}"};
  r.max_size = 1024;
  r.run = [](const std::string& input) {
    auto patch = vindrel_core::recurrence::parse_patch(input);
    if (!patch) return false;
    const std::string stored = vindrel_core::recurrence::patch_json(*patch);
    auto again = vindrel_core::recurrence::parse_patch(stored);
    if (!again) broken(fmt::format("patch: the stored form does not read back: {}", stored));
    if (vindrel_core::recurrence::patch_json(*again) != stored) broken("patch: the stored form changed on reading");
    return true;
  };
  return r;
}

// ---- The backup file.

namespace backup = vindrel_core::backup;

backup::Payload sample_backup_payload() {
  backup::Payload p;
  p.db = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0};
  p.db.resize(300, 7);
  p.files.push_back({"0f343b0931126a20f133d67c2b018a3b5a6d1a4b7a1e2f3a9c8d7e6f5a4b3c2d1.png", {1, 2, 3, 4}});
  p.files.push_back({"x.webp", {}});
  return p;
}

Reader backup_header_reader() {
  Reader r;
  r.name = "backup-header";
  backup::StoredKey key;
  key.key_id.fill(0x11);
  key.salt.fill(0x22);
  key.params = {8, 1, 1};
  key.wrapped.fill(0x33);
  auto header = backup::file_header(11, 1767225600000, key);
  header.resize(backup::kSmallestFileBytes + 20, 0x44);
  r.corpus = {text_of(header)};
  key.params = {1048576, 16, 8};
  r.corpus.push_back(text_of(backup::file_header(99, 0, key)));
  r.tokens = {"PVBK", std::string("\x01\x00", 2), std::string("\xff\xff\xff\xff", 4)};
  r.max_size = 512;
  r.run = [](const std::string& input) { return backup::parse_header(bytes_of(input)).has_value(); };
  return r;
}

Reader backup_frame_reader() {
  Reader r;
  r.name = "backup-frame";
  auto frame = backup::compress_payload(sample_backup_payload());
  if (frame) r.corpus.push_back(text_of(*frame));
  auto empty = backup::compress_payload(backup::Payload{});
  if (empty) r.corpus.push_back(text_of(*empty));
  r.tokens = {std::string("\x28\xb5\x2f\xfd", 4)};
  r.max_size = 4096;
  r.run = [](const std::string& input) {
    // A small limit keeps a declared content size of gigabytes from being honoured.
    auto inflated = backup::decompress_payload(bytes_of(input), 1 << 20);
    if (!inflated) return false;
    (void)backup::decode_payload(std::span<const std::uint8_t>(*inflated));
    return true;
  };
  return r;
}

Reader backup_payload_reader() {
  Reader r;
  r.name = "backup-payload";
  auto encoded = backup::encode_payload(sample_backup_payload());
  if (encoded) r.corpus.push_back(text_of(*encoded));
  auto empty = backup::encode_payload(backup::Payload{});
  if (empty) r.corpus.push_back(text_of(*empty));
  // The array form: [db, [[name, bytes]]].
  r.corpus.push_back(std::string("\x92\xc4\x01\x00\x91\x92\xa1x\xc4\x00", 10));
  r.tokens = {"\x82", "\x92", "\xa2" "db", "\xa5" "files", "\xa4" "name", "\xa5" "bytes", std::string("\xc4\x00", 2),
              std::string("\xc6\xff\xff\xff\xff", 5), "\xdd", "\xde"};
  r.max_size = 4096;
  r.run = [](const std::string& input) {
    auto payload = backup::decode_payload(bytes_of(input));
    if (!payload) return false;
    (void)backup::check_payload_files(*payload);
    auto again = backup::encode_payload(*payload);
    if (!again) broken("backup-payload: a decoded payload does not encode");
    auto decoded = backup::decode_payload(std::span<const std::uint8_t>(*again));
    if (!decoded || !(*decoded == *payload)) broken("backup-payload: the payload changed on a round trip");
    return true;
  };
  return r;
}

// ---- Sync records and the server's pages.

namespace sync = vindrel_core::sync;

Reader sync_payload_reader() {
  Reader r;
  r.name = "sync-payload";
  std::vector<sync::Payload> seeds;
  seeds.push_back(sync::Payload{11, "notes", "k1", {{"title", sync::Cell{std::string("Hi")}}}, {}});
  seeds.push_back(sync::Payload{11, "tasks", "0190a4f2-7c1e-7000-8000-000000000001",
                                {{"title", sync::Cell{std::string("Купить")}},
                                 {"position", sync::Cell{std::int64_t{-9000000000}}},
                                 {"weight", sync::Cell{1.5}},
                                 {"picture", sync::Cell{sync::Bytes{0, 1, 255}}},
                                 {"due", sync::Cell{sync::Null{}}}},
                                {{"title", "0000018d2c3b4a5f-0001-node"}, {"position", "0000018d2c3b4a60-0000-node"}}});
  seeds.push_back(sync::Payload{});
  for (const auto& p : seeds) {
    if (auto packed = sync::pack_sync_record(p)) r.corpus.push_back(text_of(*packed));
  }
  r.tokens = {"\x85", "\x95", "\x92", "\x80", "\xa6" "schema", "\xa5" "table", "\xa2" "pk", "\xa7" "columns",
              "\xa6" "clocks", "\xcb", "\xd3", "\xcf", std::string("\xc4\x00", 2), "\xdc\xff\xff"};
  r.max_size = 2048;
  r.run = [](const std::string& input) {
    auto payload = sync::decode_sync_payload(bytes_of(input));
    if (!payload) return false;
    // What was read must be written and read again to the same bytes.
    auto packed = sync::pack_sync_record(*payload);
    if (!packed) broken("sync-payload: a decoded payload does not pack");
    auto again = sync::decode_sync_payload(*packed);
    if (!again) broken("sync-payload: a packed payload does not decode");
    auto repacked = sync::pack_sync_record(*again);
    if (!repacked || *repacked != *packed) broken("sync-payload: the payload changed on a round trip");
    return true;
  };
  return r;
}

Reader pull_reply_reader() {
  Reader r;
  r.name = "pull-reply";
  const std::string live = R"({"record_id":"r1","version":7,"ciphertext":"AQID","deleted":false})";
  auto page = [](std::string_view records, std::string_view more) {
    return fmt::format(R"({{"records":[{}],"has_more":{}}})", records, more);
  };
  r.corpus = {page(live, "false"),
              page(R"({"record_id":"r1","version":7,"ciphertext":"","deleted":true})", "true"),
              page(R"({"record_id":"r1","version":7,"deleted":true})", "false"),
              page(R"({"record_id":"r1","version":7,"ciphertext":null,"deleted":true})", "false"),
              page(R"(["r1",7,"AQID",false])", "false"),
              page(R"(["r1",7,null,true])", "false"),
              "[[" + live + "],true]",
              page(live + "," + R"({"x":[1,{"y":2}],"record_id":"r2","version":9223372036854775807,"ciphertext":"AAEC/w==","deleted":false})", "true"),
              "  \n"};
  r.tokens = {"\"record_id\":", "\"version\":", "\"ciphertext\":", "\"deleted\":", "\"records\":", "\"has_more\":",
              "\"AQID\"", "\"AA==\"", "\"A===\"", "null", "true", "9223372036854775808", "1e3"};
  r.max_size = 4096;
  r.run = [](const std::string& input) { return sync::read_pull_reply(bytes_of(input)).has_value(); };
  return r;
}

// ---- The update feed and its signature.

namespace updates = quembly_lib::updates;

std::string base64(std::string_view text) {
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

// A minisign key made for the run: the public-key setting and signature files over a
// package, in both algorithms.
struct Signer {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  Signer() {
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(key_id.data(), key_id.size());
  }
  std::string public_key_setting() const {
    std::string raw = "Ed";
    raw.append(key_id.begin(), key_id.end());
    raw.append(pk.begin(), pk.end());
    return base64("untrusted comment: minisign public key\n" + base64(raw) + "\n");
  }
  std::string signature_file(std::string_view data, std::string_view algorithm, std::string_view trusted) const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    if (algorithm == "ED") {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
      crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           sk.data());
    }
    std::string line(algorithm);
    line.append(key_id.begin(), key_id.end());
    line.append(sig.begin(), sig.end());
    std::string global_msg(sig.begin(), sig.end());
    global_msg += trusted;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                         global_msg.size(), sk.data());
    return "untrusted comment: signature from minisign secret key\n" + base64(line) + "\ntrusted comment: " +
           std::string(trusted) + "\n" + base64(std::string_view(reinterpret_cast<const char*>(global.data()),
                                                                 global.size())) +
           "\n";
  }
};

updates::Settings update_settings(const Signer& signer) {
  updates::Settings s;
  s.host = "updates.example";
  s.pubkey = signer.public_key_setting();
  s.current_version = "1.0.0";
  s.platform = "linux-x86_64";
  return s;
}

Reader manifest_reader(std::shared_ptr<const Signer> signer) {
  Reader r;
  r.name = "manifest";
  auto manifest = [](std::string_view version, bool platforms) {
    if (platforms) {
      return fmt::format(
          R"({{"version":"{}","notes":"Исправления","pub_date":"2026-01-01T00:00:00Z","platforms":{{"linux-x86_64":{{"url":"https://updates.example/plavo","signature":"c2ln"}}}}}})",
          version);
    }
    return fmt::format(R"({{"version":"{}","url":"https://updates.example/plavo","signature":"c2ln"}})", version);
  };
  r.corpus = {manifest("1.2.0", true), manifest("v1.1.0-rc.1+build.5", false), manifest("0.9.9", true),
              manifest("1.0.0-alpha.beta.1", false), R"({"notes":"\ud800","version":"2.0.0"})",
              "\xEF\xBB\xBF" + manifest("10.20.30", true)};
  r.tokens = {"\"version\":", "\"platforms\":", "\"linux-x86_64\":", "\"url\":", "\"signature\":", "\"notes\":",
              "-rc.1", "+meta", ".0", "18446744073709551616", "v"};
  r.max_size = 4096;
  const updates::Settings settings = update_settings(*signer);
  r.run = [settings](const std::string& input) {
    updates::Updates held;
    const updates::HttpGet get = [&](const std::string&, std::size_t) -> updates::HttpResult {
      return updates::HttpAnswer{200, "OK", input};
    };
    auto state = updates::check_for_update(&held, settings, get, [](const std::string& emitted) {
      if (!json::parse(emitted)) broken("manifest: the emitted state is not JSON: " + emitted);
    });
    return state.available.has_value();
  };
  return r;
}

// An input is the text of a signature file; the driver encodes it as the feed carries it.
Reader signature_reader(std::shared_ptr<const Signer> signer) {
  Reader r;
  r.name = "minisign";
  const std::string package = "\x7f" "ELF the new program";
  r.corpus = {signer->signature_file(package, "ED", "timestamp:1700000000\tfile:plavo"),
              signer->signature_file(package, "Ed", "timestamp:1700000000\tfile:plavo"),
              signer->signature_file("other", "ED", "")};
  r.tokens = {"untrusted comment:", "trusted comment: ", "\n", "\r\n", "RUQ", "RWQ", "=="};
  r.max_size = 1024;
  const std::string pubkey = signer->public_key_setting();
  r.run = [pubkey, package](const std::string& input) {
    return quembly_lib::minisign::verify(pubkey, base64(input), bytes_of(package)).has_value();
  };
  return r;
}

// ---- The run.

struct Options {
  double seconds = 60;
  // SECONDS of the process's own processor time rather than of the clock's: a driver at a
  // low priority beside other work then fuzzes as much as one on a processor of its own.
  bool processor_time = false;
  std::uint64_t seed = 0;
  bool seeded = false;
  fs::path crash_dir = ".";
  std::string only;
  bool verbose = false;
  std::string replay_reader;
  fs::path replay_file;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  int i = 1;
  auto value = [&](std::string_view flag) -> std::optional<std::string> {
    if (argv[i] != flag || i + 1 >= argc) return std::nullopt;
    return std::string(argv[++i]);
  };
  bool have_seconds = false;
  for (; i < argc; ++i) {
    std::string_view a = argv[i];
    if (auto v = value("--seed")) {
      o.seed = std::strtoull(v->c_str(), nullptr, 10);
      o.seeded = true;
    } else if (auto v = value("--crash-dir")) {
      o.crash_dir = *v;
    } else if (auto v = value("--only")) {
      o.only = *v;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--processor-time") {
      o.processor_time = true;
    } else if (a == "--replay" && i + 2 < argc) {
      o.replay_reader = argv[++i];
      o.replay_file = argv[++i];
    } else if (!have_seconds && !a.empty() && a[0] != '-') {
      char* end = nullptr;
      o.seconds = std::strtod(argv[i], &end);
      if (*end != '\0' || o.seconds < 0) return std::nullopt;
      have_seconds = true;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// Runs one input under the fault checks; false on a fault (already reported).
bool run_one(Reader& r, const std::string& input) {
  {
    std::lock_guard lock(g_current.mutex);
    g_current.reader = r.name;
    g_current.input = input;
    g_current.started = Clock::now();
    g_current.running = true;
  }
  bool accepted = false;
  std::optional<std::string> fault;
  try {
    accepted = r.run(input);
  } catch (const ContractBroken& e) {
    fault = e.what;
  } catch (const std::exception& e) {
    fault = fmt::format("exception out of the reader: {}", e.what());
  } catch (...) {
    fault = "unknown exception out of the reader";
  }
  {
    std::lock_guard lock(g_current.mutex);
    g_current.running = false;
  }
  if (fault) {
    save_current_input(*fault);
    return false;
  }
  ++r.tried;
  if (accepted) ++r.accepted;
  return true;
}

std::string next_input(Reader& r, Rng& rng) {
  if (r.next) return r.next(r, rng);
  const std::string& base = r.corpus[rng.below(r.corpus.size())];
  const std::string& other = r.corpus[rng.below(r.corpus.size())];
  Mutator m(rng, r.tokens);
  return m.mutate(base, other, r.max_size);
}

// Accepted inputs join the corpus, up to a bound; beyond it they replace a random
// entry that is not a seed.
void keep(Reader& r, std::string input, Rng& rng) {
  constexpr std::size_t kCorpusLimit = 512;
  if (r.corpus.size() < kCorpusLimit) {
    r.corpus.push_back(std::move(input));
  } else if (r.corpus.size() > r.seeds) {
    r.corpus[r.seeds + rng.below(r.corpus.size() - r.seeds)] = std::move(input);
  }
}

int run(const Options& o) {
  if (sodium_init() < 0) {
    std::fprintf(stderr, "fuzz: libsodium did not start\n");
    return 2;
  }
  g_crash_dir = fs::absolute(o.crash_dir);
  fs::create_directories(g_crash_dir);
  // Commands may write files (exports, pictures): they all land in a folder of the run,
  // which is also the working directory for paths relative to an in-memory Core.
  std::string pattern = (fs::temp_directory_path() / "plavo-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("fuzz: mkdtemp");
    return 2;
  }
  const fs::path work(pattern);
  fs::current_path(work);
  save_input_on_death();

  const std::uint64_t seed = o.seeded ? o.seed : static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
  Rng rng(seed);
  auto signer = std::make_shared<const Signer>();
  std::vector<Reader> readers;
  readers.push_back(json_reader());
  readers.push_back(args_reader(work, rng));
  readers.push_back(rrule_reader());
  readers.push_back(patch_reader());
  readers.push_back(backup_header_reader());
  readers.push_back(backup_frame_reader());
  readers.push_back(backup_payload_reader());
  readers.push_back(sync_payload_reader());
  readers.push_back(pull_reply_reader());
  readers.push_back(manifest_reader(signer));
  readers.push_back(signature_reader(signer));
  // The argument texts of the commands are JSON texts too.
  for (const auto& line : readers[1].corpus) readers[0].corpus.push_back(line.substr(line.find('\t') + 1));

  std::atomic<bool> done = false;
  std::thread dog(watchdog, std::cref(done));
  auto finish = [&](int code) {
    done = true;
    dog.join();
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(work, ec);
    return code;
  };

  if (!o.replay_reader.empty()) {
    for (auto& r : readers) {
      if (r.name != o.replay_reader) continue;
      std::ifstream in(o.replay_file, std::ios::binary);
      std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      bool ok = run_one(r, input);
      std::printf("fuzz: replayed %zu bytes in %s: %s\n", input.size(), r.name.c_str(),
                  ok ? (r.accepted ? "accepted" : "refused") : "fault");
      return finish(ok ? 0 : 1);
    }
    std::fprintf(stderr, "fuzz: no reader %s\n", o.replay_reader.c_str());
    return finish(2);
  }

  std::vector<Reader*> active;
  for (auto& r : readers) {
    r.seeds = r.corpus.size();
    if (!o.only.empty() && r.name != o.only) continue;
    if (r.corpus.empty()) {
      std::fprintf(stderr, "fuzz: reader %s has no seeds\n", r.name.c_str());
      return finish(1);
    }
    active.push_back(&r);
  }
  if (active.empty()) {
    std::fprintf(stderr, "fuzz: no reader %s\n", o.only.c_str());
    return finish(2);
  }
  std::printf("fuzz: seed %llu, %zu readers, %zu commands, %.0f s\n", static_cast<unsigned long long>(seed),
              active.size(), g_command_count, o.seconds);
  std::fflush(stdout);

  // The seeds first, each as it is: a seed that faults needs no mutation to show it.
  for (Reader* r : active) {
    for (std::size_t i = 0; i < r->seeds; ++i) {
      if (!run_one(*r, r->corpus[i])) return finish(1);
    }
  }

  // Then slices of 50 ms per reader in turn, a reader's weight giving it that many.
  const auto start = Clock::now();
  const double processor_start = processor_seconds();
  // By the clock a slice ends at the budget's end; by processor time the budget is looked
  // at between slices, and the last one may go past it by its length.
  const auto end = o.processor_time
                       ? Clock::time_point::max()
                       : start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  const auto spent = [&] { return processor_seconds() - processor_start >= o.seconds; };
  constexpr auto kSlice = std::chrono::milliseconds(50);
  while (Clock::now() < end && !(o.processor_time && spent())) {
    for (Reader* r : active) {
      const auto slice_end = std::min(end, Clock::now() + kSlice * r->weight);
      do {
        std::string input = next_input(*r, rng);
        const auto accepted_before = r->accepted;
        if (!run_one(*r, input)) return finish(1);
        if (r->accepted != accepted_before) keep(*r, std::move(input), rng);
      } while (Clock::now() < slice_end);
      if (Clock::now() >= end || (o.processor_time && spent())) break;
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double processor = processor_seconds() - processor_start;

  std::uint64_t total = 0;
  std::string parts;
  for (Reader* r : active) {
    total += r->tried;
    if (!parts.empty()) parts += ", ";
    parts += fmt::format("{} {}", r->name, r->tried);
    if (o.verbose) {
      std::printf("fuzz: %-15s tried %llu, accepted %llu, corpus %zu\n", r->name.c_str(),
                  static_cast<unsigned long long>(r->tried), static_cast<unsigned long long>(r->accepted),
                  r->corpus.size());
    }
  }
  std::printf("fuzz: %llu inputs in %.0f s, %.0f of them on a processor (%s), no faults\n",
              static_cast<unsigned long long>(total), elapsed, processor, parts.c_str());
  return finish(0);
}

}  // namespace
}  // namespace plavo_fuzz

int main(int argc, char** argv) {
  auto options = plavo_fuzz::parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: fuzz_readers SECONDS [--processor-time] [--seed N] [--crash-dir DIR] [--only READER] [--verbose]\n"
                 "       fuzz_readers --replay READER FILE\n");
    return 2;
  }
  return plavo_fuzz::run(*options);
}
