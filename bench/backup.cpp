// "write_backup" and "restore_backup" of a large database against their floor: one zstd
// level-3 compression plus one XChaCha20-Poly1305 seal of the database file's bytes (and
// for the restore, the open and the inflation of those), run right after each operation
// so that both see the same load. The "ratio" counter is the operation over its floor;
// the goal is at most 1.5. The database holds notes of word-like text until it reaches
// PLAVO_BENCH_BACKUP_MB megabytes (default 50; the goal size is 200).
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <zstd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "backup/backup_file.hpp"
#include "backup/restore.hpp"
#include "backup/stored_key.hpp"
#include "storage/db.hpp"
#include "storage/secret_store.hpp"

namespace vindrel_core {
namespace {

namespace fs = std::filesystem;

std::size_t target_bytes() {
  const char* mb = std::getenv("PLAVO_BENCH_BACKUP_MB");
  // The shift turns megabytes into bytes: the default 50 becomes 52,428,800. `atoll` yields 0 for
  // text that is not a number, and the fill loop in `setup` then inserts no notes at all.
  return static_cast<std::size_t>(mb ? std::atoll(mb) : 50) << 20;
}

// `key` is kept next to the core because the floor functions seal and open with the same data key
// that `setup` stores for the backups.
struct Setup {
  fs::path dir;
  std::unique_ptr<db::Core> core;
  crypto::Key key;
};

// Builds the database on the first call and hands out that one instance afterwards, so both
// benchmarks, the floor functions and `main` share it. A benchmark that calls it before its loop
// keeps the expensive fill out of the measured time.
Setup& setup() {
  static Setup s = [] {
    Setup out;
    out.dir = fs::temp_directory_path() / fmt::format("plavo-bench-backup-{}", ::getpid());
    // Process ids get reused, so a directory of the same name may be left from an earlier run; its
    // notes would add to the size counted below.
    fs::remove_all(out.dir);
    auto core = db::Core::open(out.dir);
    if (!core) throw std::runtime_error(core.error().debug());
    out.core = std::move(*core);
    out.core->install_secret_store(std::make_shared<secret_store::MemorySecretStore>());
    auto fresh = crypto::new_data_key();
    out.key = fresh->key;
    // The same key id and key go into the stored record and into `store_data_key`, so both name
    // one key.
    auto stored = backup::stored_key_for_words("abandon abandon abandon abandon abandon abandon abandon abandon "
                                               "abandon abandon abandon about",
                                               fresh->key_id, out.key, crypto::KdfParams{8, 1, 1});
    if (!stored || !backup::save_stored_key(*out.core, *stored) ||
        !crypto::store_data_key(*out.core, stored->key_id, out.key)) {
      throw std::runtime_error("key setup");
    }
    // Text that compresses about as well as real notes: words drawn from a small list.
    const char* words[] = {"купить", "хлеб", "позвонить", "маме", "отчёт", "к", "пятнице", "встреча",
                           "проект", "план", "идея", "#работа", "#дом", "список", "дела", "завтра"};
    // A fixed seed makes each run draw the same words, which keeps sizes and compression
    // comparable between runs.
    std::mt19937 rng(42);
    auto locked = out.core->lock();
    // One transaction around the whole fill; otherwise SQLite would commit each of the many
    // thousand rows on its own.
    auto tx = db::Transaction::begin(locked.conn());
    auto insert = locked->prepare("INSERT INTO notes (id, text, created_at, updated_at) VALUES (?1, ?2, 1, 1)");
    std::size_t written = 0;
    // The size is estimated, not read from the file. Each text stops at the first word that brings
    // it to 1,500 bytes or more, and 80 bytes are added per row, so a note counts for about 1,590
    // bytes and the default target takes roughly 33,000 notes.
    for (int n = 0; written < target_bytes(); ++n) {
      std::string text;
      while (text.size() < 1500) {
        text += words[rng() % std::size(words)];
        text += ' ';
      }
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      insert->reset();
      (void)insert->bind_all(fmt::format("note-{}", n), text);
      if (!insert->run()) throw std::runtime_error("insert");
      written += text.size() + 80;
    }
    (void)tx->commit();
    (void)locked->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return out;
  }();
  return s;
}

// Reads only the main database file, not the write-ahead log. That is why `setup` ends its fill
// with a truncating checkpoint, which moves the logged pages into this file.
std::vector<std::uint8_t> database_bytes() {
  std::ifstream in(*setup().core->db_path(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// zstd level 3 and one seal over the bytes; returns the sealed bytes.
std::vector<std::uint8_t> floor_seal(std::span<const std::uint8_t> plain) {
  // `ZSTD_compressBound` gives the worst-case size, so the output has room even for bytes that do
  // not compress; the resize below then cuts the buffer to the length really written.
  std::vector<std::uint8_t> compressed(ZSTD_compressBound(plain.size()));
  compressed.resize(ZSTD_compress(compressed.data(), compressed.size(), plain.data(), plain.size(), 3));
  // The seal is as long as its input plus the authentication tag.
  std::vector<std::uint8_t> sealed(compressed.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES] = {};
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &n, compressed.data(), compressed.size(), nullptr, 0,
                                             nullptr, nonce, setup().key.data());
  return sealed;
}

// Undoes `floor_seal`. `plain_size` must be the length of the bytes that were sealed, as it sizes
// the output buffer; the inflated length is returned.
std::size_t floor_open(std::span<const std::uint8_t> sealed, std::size_t plain_size) {
  std::vector<std::uint8_t> compressed(sealed.size());
  unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES] = {};
  unsigned long long n = 0;
  // Nonce and key have to equal those in `floor_seal`, or the tag check fails. `n` receives the
  // length without the tag, so the inflation below ignores the unused tail of the buffer.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(compressed.data(), &n, nullptr, sealed.data(), sealed.size(), nullptr,
                                                 0, nonce, setup().key.data()) != 0) {
    throw std::runtime_error("floor seal does not open");
  }
  std::vector<std::uint8_t> plain(plain_size);
  return ZSTD_decompress(plain.data(), plain.size(), compressed.data(), n);
}

double seconds_since(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// Times the operation and its floor by hand within each iteration. The library's own time column
// covers both together, so the result to read is the `ratio` counter.
void BM_WriteBackup(benchmark::State& state) {
  Setup& s = setup();
  const auto plain = database_bytes();
  double spent = 0, floor = 0;
  for (auto _ : state) {
    auto began = std::chrono::steady_clock::now();
    auto file = backup::write_backup(*s.core);
    spent += seconds_since(began);
    if (!file) {
      state.SkipWithError(file.error().message().c_str());
      break;
    }
    // The clock restarts here, which leaves the error check out of both sums.
    began = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(floor_seal(plain));
    floor += seconds_since(began);
  }
  state.counters["db_mb"] = static_cast<double>(plain.size()) / (1 << 20);
  state.counters["floor_ms"] = floor * 1000 / static_cast<double>(state.iterations());
  // A ratio of the summed times, not a mean of ratios: 900 ms spent over a floor of 750 ms gives
  // 1.2.
  state.counters["ratio"] = spent / floor;
}

// The backup file and the sealed floor bytes are prepared once before the loop, so only restoring
// and opening are timed. Each iteration restores the same file into the shared core.
void BM_RestoreBackup(benchmark::State& state) {
  Setup& s = setup();
  const auto plain = database_bytes();
  const auto sealed = floor_seal(plain);
  auto file = backup::write_backup(*s.core);
  if (!file) {
    state.SkipWithError(file.error().message().c_str());
    return;
  }
  double spent = 0, floor = 0;
  for (auto _ : state) {
    auto began = std::chrono::steady_clock::now();
    auto restored = backup::restore_backup(*s.core, *file, std::nullopt);
    spent += seconds_since(began);
    if (!restored) {
      state.SkipWithError(restored.error().message().c_str());
      break;
    }
    began = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(floor_open(sealed, plain.size()));
    floor += seconds_since(began);
  }
  state.counters["db_mb"] = static_cast<double>(plain.size()) / (1 << 20);
  state.counters["floor_ms"] = floor * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = spent / floor;
}

// The fixed count stops the library from choosing its own number of iterations, each of which
// handles the whole database twice.
BENCHMARK(BM_WriteBackup)->Name("write_backup")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RestoreBackup)->Name("restore_backup")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vindrel_core

// Written out instead of `BENCHMARK_MAIN` because the database directory has to be removed after
// the last benchmark.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // With an error code `remove_all` reports a failure instead of throwing, so a failed cleanup
  // does not change the exit status.
  std::error_code ignored;
  std::filesystem::remove_all(vindrel_core::setup().dir, ignored);
  return 0;
}
