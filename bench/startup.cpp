// Start-up of the program to the home screen's first whole frame and to its first settled
// frame, against the engine's floor (a bare WebKitGTK window with the program's
// acceleration policy, loading an empty page from a custom scheme, to its first and its
// second frame), and the idle memory (PSS) of the program's whole process tree against
// the same floor left standing.
//
// A second floor shows how much of that the pages themselves bring: the same bare window
// loading the program's built pages (web-dist beside the embedded assets) with no program
// behind them, to Home's settled frame ("pages" counters; missing when the pages were not
// built). "pages_ratio" is pages / floor, "program_pages_ratio" program / pages: what the
// program's own process, data and bridge add.
//
// Needs a display and a session bus: run as
//   xvfb-run -a dbus-run-session build/bench/bench_startup
// Each start uses a fresh data folder. The "ratio" counters are program / floor (goals:
// Home's first whole frame <= 1.25, idle memory <= 1.2). The program's side
// (Shell::on_main_page_loaded) and the pages' floor wait for the same frames
// (windows/first_paint.hpp): whole, the interface mounted with the day's blocks, the
// sidebar and the title bar, the boot screen beginning its fade; settled, the boot screen
// out of sight (its 0.2 s fade ended at opacity 0; the element itself is removed 50 ms
// later, which draws nothing), the finite animations ended, two frames drawn. Each says
// so on its standard output, and the time of that line is taken. The bare floor's
// counterparts are its first and its second frame.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path app_dir() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "app";
}

// The built pages the program embeds, or none when the build packed the fallback pages.
std::optional<fs::path> built_pages() {
  fs::path dir = app_dir() / "desktop" / "pages" / "web-dist";
  if (!fs::exists(dir / "index.html")) return std::nullopt;
  return dir;
}

// Starts `program` with `args` in a fresh home; returns the pid. With `out`, the child's
// standard output goes into that pipe's write end.
pid_t spawn(const fs::path& program, std::vector<std::string> args, const fs::path& home, const int* out = nullptr) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    if (out) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Removes a start's home. The engine's helper processes may still be writing their
// caches into it for a moment after the program they served has ended, so a removal that
// races with them is tried again; what is still left over stays in the temporary folder
// rather than failing the whole benchmark.
void remove_home(const fs::path& home) {
  std::error_code ec;
  for (int attempt = 0; attempt < 3; ++attempt) {
    fs::remove_all(home, ec);
    if (!ec) return;
  }
  std::fprintf(stderr, "left %s behind: %s\n", home.c_str(), ec.message().c_str());
}

fs::path fresh_home() {
  static int n = 0;
  fs::path home = fs::temp_directory_path() / ("plavo-bench-" + std::to_string(getpid()) + "-" + std::to_string(n++));
  fs::create_directories(home / "cache");
  return home;
}

// Seconds from the start of one run to each line of its course on the standard output:
// "home-whole" (Home's first whole frame, or the bare page's first frame), "home-settled"
// and, from the program only, "tray-menu" (the tray menu's window made and its page
// loaded); negative for a line that never came or a run that failed.
struct Course {
  double whole = -1;
  double settled = -1;
  double tray_menu = -1;
};

std::optional<Course> timed_course(const fs::path& program, const std::vector<std::string>& args, bool tray_menu = false) {
  const fs::path home = fresh_home();
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = spawn(program, args, home, out);
  close(out[1]);
  Course course;
  // The engine's helper processes inherit the pipe and may hold it open after the run
  // has ended, so the lines are read as they come and the run's exit is waited for apart.
  std::string pending;
  char buffer[256];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof buffer)) > 0) {
    const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pending.append(buffer, static_cast<std::size_t>(got));
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line == "home-whole") course.whole = at;
      if (line == "home-settled") course.settled = at;
      if (line == "tray-menu") course.tray_menu = at;
    }
    if (course.settled >= 0 && (course.tray_menu >= 0 || !tray_menu)) break;
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  remove_home(home);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || course.whole < 0 || course.settled < 0) return std::nullopt;
  return course;
}

// The floors and the program start in turn, so a busy machine weighs on all alike. Two
// measures of each start: to Home's first whole frame (the "whole" counters: what a
// person waits for, the boot screen beginning its fade), and to the settled frame after
// the fade (the counters without a prefix). The program's run also makes the tray menu's
// window after Home is whole; "tray_menu_ms" is when its page had loaded.
void BM_FirstPaint(benchmark::State& state) {
  const auto pages = built_pages();
  Course floor, page_floor, program;
  auto add = [](Course& sum, const Course& run) {
    sum.whole += run.whole;
    sum.settled += run.settled;
    sum.tray_menu += run.tray_menu;
  };
  floor = page_floor = program = Course{0, 0, 0};
  for (auto _ : state) {
    const auto f = timed_course(app_dir() / "plavo_bench_floor", {});
    if (!f) {
      state.SkipWithError("the floor program failed (is there a display?)");
      return;
    }
    if (pages) {
      const auto g = timed_course(app_dir() / "plavo_bench_floor", {"--pages", pages->string()});
      if (!g) {
        state.SkipWithError("the floor program failed on the built pages");
        return;
      }
      add(page_floor, *g);
    }
    const auto p = timed_course(app_dir() / "plavo", {"--automation", "--exit-after-first-paint"}, /*tray_menu=*/true);
    if (!p || p->tray_menu < 0) {
      state.SkipWithError("the program failed or made no tray menu (display and session bus needed)");
      return;
    }
    state.SetIterationTime(p->settled);
    add(floor, *f);
    add(program, *p);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor.settled / n * 1e3;
  state.counters["program_ms"] = program.settled / n * 1e3;
  state.counters["ratio"] = program.settled / floor.settled;
  state.counters["whole_floor_ms"] = floor.whole / n * 1e3;
  state.counters["whole_ms"] = program.whole / n * 1e3;
  state.counters["whole_ratio"] = program.whole / floor.whole;
  state.counters["tray_menu_ms"] = program.tray_menu / n * 1e3;
  if (pages) {
    state.counters["pages_ms"] = page_floor.settled / n * 1e3;
    state.counters["pages_ratio"] = page_floor.settled / floor.settled;
    state.counters["program_pages_ratio"] = program.settled / page_floor.settled;
    state.counters["whole_pages_ms"] = page_floor.whole / n * 1e3;
    state.counters["whole_pages_ratio"] = program.whole / page_floor.whole;
  }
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

// The PSS of one process, from its smaps_rollup; 0 when it ended meanwhile.
double process_pss_bytes(pid_t pid) {
  std::ifstream rollup(fs::path("/proc") / std::to_string(pid) / "smaps_rollup");
  std::string key;
  double kib = 0;
  while (rollup >> key) {
    if (key == "Pss:") {
      rollup >> kib;
      return kib * 1024;
    }
    rollup.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

// What a process of the tree is, by the name the engine gives its helpers.
enum class Role { Root, Web, Other };

Role role_of(pid_t pid, pid_t root) {
  if (pid == root) return Role::Root;
  std::ifstream comm(fs::path("/proc") / std::to_string(pid) / "comm");
  std::string name;
  std::getline(comm, name);
  return name.starts_with("WebKitWebProces") ? Role::Web : Role::Other;
}

// Proportional set size of the tree, whole and for its root and web processes: the pages
// shared between its processes (and with the rest of the machine) are counted once over
// all who map them, so the web and network processes' shared libraries are not counted
// twice as they are in a resident-size sum. The parts say which side a change moved.
//
// PSS also shares a page with every other process on the machine that maps it, so another
// WebKit program running meanwhile lowers the figure of whichever side it overlaps (runs
// here ranged from 124 to 181 MiB for the same floor). `alone` counts each resident page
// of the tree once, whoever else maps it: what the tree would hold on a machine of its own.
struct TreePss {
  double total = 0;
  double root = 0;
  double web = 0;
  double alone = 0;  // 0 when frame numbers are hidden from this user
};

// Adds the physical frames of `pid`'s resident pages to `frames`; false when the system
// hides frame numbers (reading them takes CAP_SYS_ADMIN). Only mappings with resident
// pages are read: the engine reserves many GiB it never touches.
bool add_resident_frames(pid_t pid, std::unordered_set<std::uint64_t>& frames) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  const int pagemap = open((proc / "pagemap").c_str(), O_RDONLY);
  if (pagemap < 0) return true;  // ended meanwhile
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  constexpr std::uint64_t kPresent = std::uint64_t{1} << 63;
  constexpr std::uint64_t kFrameMask = (std::uint64_t{1} << 55) - 1;
  std::ifstream smaps(proc / "smaps");
  std::string line;
  std::uint64_t start = 0, end = 0;
  bool hidden = false;
  std::vector<std::uint64_t> entries(1 << 14);
  while (std::getline(smaps, line)) {
    if (line.empty()) continue;
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash != std::string::npos && dash < space && line.find(':') > space) {
      start = std::stoull(line.substr(0, dash), nullptr, 16);
      end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
      continue;
    }
    if (!line.starts_with("Rss:") || std::stoull(line.substr(4)) == 0) continue;
    for (std::uint64_t at = start / page; at < end / page;) {
      const std::uint64_t count = std::min<std::uint64_t>(entries.size(), end / page - at);
      const ssize_t got = pread(pagemap, entries.data(), count * 8, static_cast<off_t>(at * 8));
      if (got <= 0) break;
      for (ssize_t i = 0; i < got / 8; ++i) {
        if (!(entries[i] & kPresent)) continue;
        const std::uint64_t frame = entries[i] & kFrameMask;
        if (frame == 0) hidden = true;
        frames.insert(frame);
      }
      at += static_cast<std::uint64_t>(got / 8);
    }
  }
  close(pagemap);
  return !hidden;
}

TreePss tree_pss(pid_t root) {
  TreePss pss;
  std::unordered_set<std::uint64_t> frames;
  bool frames_known = true;
  for (pid_t pid : process_tree(root)) {
    const double bytes = process_pss_bytes(pid);
    pss.total += bytes;
    switch (role_of(pid, root)) {
      case Role::Root: pss.root += bytes; break;
      case Role::Web: pss.web += bytes; break;
      case Role::Other: break;
    }
    frames_known = add_resident_frames(pid, frames) && frames_known;
  }
  if (frames_known) pss.alone = static_cast<double>(frames.size()) * static_cast<double>(sysconf(_SC_PAGESIZE));
  return pss;
}

constexpr auto kIdleSettle = std::chrono::seconds(10);

// PSS of one start's tree after it has stood idle on an empty data folder; then ends it
// with SIGTERM, as a closing session does. None when the process ended by itself.
std::optional<TreePss> idle_pss(const fs::path& program, const std::vector<std::string>& args) {
  const fs::path home = fresh_home();
  const pid_t pid = spawn(program, args, home);
  std::this_thread::sleep_for(kIdleSettle);
  int status = 0;
  const bool ended = waitpid(pid, &status, WNOHANG) == pid;
  std::optional<TreePss> pss;
  if (!ended) {
    pss = tree_pss(pid);
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
  remove_home(home);
  return pss;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The idle program's tree against the floor's window left standing ("--idle"), started
// in turn the same way, and against the pages' floor left standing. The "ratio" counter
// is the median program PSS / the median floor PSS (goal <= 1.2); the "root" and "web"
// counters are the medians of the program's (or the floor window's) own process and of
// its web process; "alone_ratio" is the same comparison of the trees' pages each counted
// once (TreePss::alone), which other programs on the machine do not move.
void BM_IdleMemory(benchmark::State& state) {
  constexpr double kMiB = 1024.0 * 1024.0;
  const auto pages = built_pages();
  std::vector<TreePss> floor, page_floor, program;
  for (auto _ : state) {
    const auto f = idle_pss(app_dir() / "plavo_bench_floor", {"--idle"});
    if (!f) {
      state.SkipWithError("the floor program ended before it was measured (is there a display?)");
      return;
    }
    if (pages) {
      const auto g = idle_pss(app_dir() / "plavo_bench_floor", {"--pages", pages->string(), "--idle"});
      if (!g) {
        state.SkipWithError("the floor program ended on the built pages before it was measured");
        return;
      }
      page_floor.push_back(*g);
    }
    const auto p = idle_pss(app_dir() / "plavo", {});
    if (!p) {
      state.SkipWithError("the program ended before it was measured (display and session bus needed)");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>((pages ? 3 : 2) * kIdleSettle).count());
    floor.push_back(*f);
    program.push_back(*p);
  }
  auto median_of = [](const std::vector<TreePss>& runs, double TreePss::*part) {
    std::vector<double> values;
    for (const TreePss& run : runs) values.push_back(run.*part);
    return median(std::move(values));
  };
  state.counters["floor_MiB"] = median_of(floor, &TreePss::total) / kMiB;
  state.counters["program_MiB"] = median_of(program, &TreePss::total) / kMiB;
  state.counters["program_max_MiB"] =
      std::max_element(program.begin(), program.end(), [](const TreePss& a, const TreePss& b) {
        return a.total < b.total;
      })->total / kMiB;
  state.counters["floor_root_MiB"] = median_of(floor, &TreePss::root) / kMiB;
  state.counters["program_root_MiB"] = median_of(program, &TreePss::root) / kMiB;
  state.counters["floor_web_MiB"] = median_of(floor, &TreePss::web) / kMiB;
  state.counters["program_web_MiB"] = median_of(program, &TreePss::web) / kMiB;
  state.counters["ratio"] = median_of(program, &TreePss::total) / median_of(floor, &TreePss::total);
  if (pages) {
    state.counters["pages_MiB"] = median_of(page_floor, &TreePss::total) / kMiB;
    state.counters["pages_ratio"] = median_of(page_floor, &TreePss::total) / median_of(floor, &TreePss::total);
    state.counters["program_pages_ratio"] =
        median_of(program, &TreePss::total) / median_of(page_floor, &TreePss::total);
  }
  if (const double floor_alone = median_of(floor, &TreePss::alone); floor_alone > 0) {
    state.counters["floor_alone_MiB"] = floor_alone / kMiB;
    state.counters["program_alone_MiB"] = median_of(program, &TreePss::alone) / kMiB;
    state.counters["alone_ratio"] = median_of(program, &TreePss::alone) / floor_alone;
  }
}

}  // namespace

BENCHMARK(BM_FirstPaint)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleMemory)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
