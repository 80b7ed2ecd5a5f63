// Start-up of the program to the main page's first paint, against the engine's floor
// (a bare WebKitGTK window loading an empty page from a custom scheme), and the idle
// resident memory of the program's whole process tree.
//
// Needs a display and a session bus: run as
//   xvfb-run -a dbus-run-session build/bench/bench_startup
// Each start uses a fresh data folder. The "ratio" counter is program / floor (goal ≤ 1.5).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path app_dir() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "app";
}

// Starts `program` with `args` in a fresh home; returns the pid.
pid_t spawn(const fs::path& program, std::vector<std::string> args, const fs::path& home) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

fs::path fresh_home() {
  static int n = 0;
  fs::path home = fs::temp_directory_path() / ("plavo-bench-" + std::to_string(getpid()) + "-" + std::to_string(n++));
  fs::create_directories(home / "cache");
  return home;
}

// Seconds from start to exit of one run.
double timed_run(const fs::path& program, const std::vector<std::string>& args) {
  const fs::path home = fresh_home();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = spawn(program, args, home);
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::remove_all(home);
  return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? seconds : -1;
}

double g_floor_seconds = 0;

void BM_EngineFloor(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    const double s = timed_run(app_dir() / "plavo_bench_floor", {});
    if (s < 0) {
      state.SkipWithError("the floor program failed (is there a display?)");
      return;
    }
    state.SetIterationTime(s);
    total += s;
  }
  g_floor_seconds = total / static_cast<double>(state.iterations());
}

void BM_ProgramFirstPaint(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    const double s = timed_run(app_dir() / "plavo", {"--automation", "--exit-after-first-paint"});
    if (s < 0) {
      state.SkipWithError("the program failed (display and session bus needed)");
      return;
    }
    state.SetIterationTime(s);
    total += s;
  }
  const double mean = total / static_cast<double>(state.iterations());
  if (g_floor_seconds > 0) state.counters["ratio"] = mean / g_floor_seconds;
}

// Resident bytes of `root` and every process below it.
double tree_rss_bytes(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, double> rss;
  const long page = sysconf(_SC_PAGESIZE);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    std::istringstream rest(line.substr(close + 2));
    char st;
    pid_t ppid;
    rest >> st >> ppid;
    std::ifstream statm(entry.path() / "statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    const pid_t pid = std::stoi(name);
    parent[pid] = ppid;
    rss[pid] = static_cast<double>(resident) * page;
  }
  double total = 0;
  for (const auto& [pid, bytes] : rss) {
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        total += bytes;
        break;
      }
    }
  }
  return total;
}

void BM_IdleResidentMemory(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path home = fresh_home();
    const pid_t pid = spawn(app_dir() / "plavo", {"--automation"}, home);
    std::this_thread::sleep_for(std::chrono::seconds(8));
    state.counters["rss_MiB"] = tree_rss_bytes(pid) / (1024.0 * 1024.0);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    fs::remove_all(home);
    state.SetIterationTime(8);
  }
}

}  // namespace

BENCHMARK(BM_EngineFloor)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleResidentMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
