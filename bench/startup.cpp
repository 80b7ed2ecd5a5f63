// Start-up of the program to the home screen's first settled frame, against the engine's
// floor (a bare WebKitGTK window with the program's acceleration policy, loading an empty
// page from a custom scheme, to its second frame), and the idle memory (PSS) of the
// program's whole process tree against the same floor left standing.
//
// Needs a display and a session bus: run as
//   xvfb-run -a dbus-run-session build/bench/bench_startup
// Each start uses a fresh data folder. The "ratio" counters are program / floor (goals:
// start-up <= 1.5, idle memory <= 1.2). The program's side waits for Home in
// Shell::quit_after_first_paint: the day's blocks shown, the boot screen gone, the
// animations ended, two frames drawn.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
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

// The floor and the program start in turn, so a busy machine weighs on both alike.
void BM_FirstPaint(benchmark::State& state) {
  double floor = 0, program = 0;
  for (auto _ : state) {
    const double f = timed_run(app_dir() / "plavo_bench_floor", {});
    if (f < 0) {
      state.SkipWithError("the floor program failed (is there a display?)");
      return;
    }
    const double p = timed_run(app_dir() / "plavo", {"--automation", "--exit-after-first-paint"});
    if (p < 0) {
      state.SkipWithError("the program failed (display and session bus needed)");
      return;
    }
    state.SetIterationTime(p);
    floor += f;
    program += p;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor / n * 1e3;
  state.counters["program_ms"] = program / n * 1e3;
  state.counters["ratio"] = program / floor;
}

// The processes of the tree below `root`, `root` included.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char st;
    pid_t ppid;
    rest >> st >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> tree;
  for (const auto& [pid, ppid] : parent) {
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        tree.push_back(pid);
        break;
      }
    }
  }
  return tree;
}

// Proportional set size of the tree: the pages shared between its processes (and with
// the rest of the machine) are counted once over all who map them, so the web and network
// processes' shared libraries are not counted twice as they are in a resident-size sum.
double tree_pss_bytes(pid_t root) {
  double total = 0;
  for (pid_t pid : process_tree(root)) {
    std::ifstream rollup(fs::path("/proc") / std::to_string(pid) / "smaps_rollup");
    std::string key;
    double kib = 0;
    while (rollup >> key) {
      if (key == "Pss:") {
        rollup >> kib;
        total += kib * 1024;
        break;
      }
      rollup.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
  }
  return total;
}

constexpr auto kIdleSettle = std::chrono::seconds(10);

// PSS of one start's tree after it has stood idle on an empty data folder; then ends it
// with SIGTERM, as a closing session does. Negative when the process ended by itself.
double idle_pss_bytes(const fs::path& program, const std::vector<std::string>& args) {
  const fs::path home = fresh_home();
  const pid_t pid = spawn(program, args, home);
  std::this_thread::sleep_for(kIdleSettle);
  int status = 0;
  const bool ended = waitpid(pid, &status, WNOHANG) == pid;
  const double bytes = ended ? -1 : tree_pss_bytes(pid);
  if (!ended) {
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
  fs::remove_all(home);
  return bytes;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The idle program's tree against the floor's window left standing ("--idle"), started
// in turn the same way. The "ratio" counter is the median program PSS / the median floor
// PSS (goal <= 1.2).
void BM_IdleMemory(benchmark::State& state) {
  constexpr double kMiB = 1024.0 * 1024.0;
  std::vector<double> floor, program;
  for (auto _ : state) {
    const double f = idle_pss_bytes(app_dir() / "plavo_bench_floor", {"--idle"});
    if (f < 0) {
      state.SkipWithError("the floor program ended before it was measured (is there a display?)");
      return;
    }
    const double p = idle_pss_bytes(app_dir() / "plavo", {});
    if (p < 0) {
      state.SkipWithError("the program ended before it was measured (display and session bus needed)");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(2 * kIdleSettle).count());
    floor.push_back(f);
    program.push_back(p);
  }
  state.counters["floor_MiB"] = median(floor) / kMiB;
  state.counters["program_MiB"] = median(program) / kMiB;
  state.counters["program_max_MiB"] = *std::max_element(program.begin(), program.end()) / kMiB;
  state.counters["ratio"] = median(program) / median(floor);
}

}  // namespace

BENCHMARK(BM_FirstPaint)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleMemory)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
