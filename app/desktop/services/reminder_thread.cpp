/*
 * Finds the system's time zone name and runs the core's reminders loop on a thread of its own.
 * start_reminders() creates the wake queue, gives one end to the thread and returns the other to
 * the caller. On the thread, small adapters connect the loop to desktop notifications, the wall
 * clock and the zone lookup. That lookup is split in two: system_zone_name() reads the environment
 * and files, and zone_from() picks a name from the texts alone, so it can be tested without
 * touching the system.
 */
#include "services/reminder_thread.hpp"


#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>
#include <thread>

#include "services/notifications.hpp"
#include "threads/start_thread.hpp"

namespace quembly_lib::reminders {

namespace core_reminders = vindrel_core::reminders;

namespace {

// A zone name is a relative path of letters, digits and "/_+-".
bool plausible_zone(std::string_view name) {
  // An empty name is refused too, so a source that is set but blank falls through to the next one.
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

class DesktopNotifier : public core_reminders::Notifier {
 public:
  std::expected<void, std::string> show(const core_reminders::Reminder& r) override {
    return notifications::show(r.title, r.body);
  }
};

class SystemClock : public core_reminders::Clock {
 public:
  std::int64_t now_ms() override {
    using namespace std::chrono;
    // Wall time since the Unix epoch, which can jump either way when the system clock is set.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
};

class SystemZone : public core_reminders::ZoneProvider {
 public:
  // Looks the sources up again on each call, so a changed /etc/localtime is noticed the next time
  // the loop asks.
  std::optional<std::string> zone_name() override { return system_zone_name(); }
};


}  // namespace

// Each source is used only if its text has the shape of a zone name; otherwise the next is tried.
// Whether such a zone exists is not checked here.
std::optional<std::string> zone_from(std::optional<std::string_view> tz_env,
                                     std::optional<std::string_view> localtime_target,
                                     std::optional<std::string_view> timezone_file) {
  if (tz_env) {
    std::string_view tz = trim(*tz_env);
    if (tz.starts_with(':')) tz.remove_prefix(1);
    // 9 is the length of "zoneinfo/", so ":/usr/share/zoneinfo/Asia/Tokyo" becomes "Asia/Tokyo".
    if (auto at = tz.find("zoneinfo/"); at != std::string_view::npos) tz = tz.substr(at + 9);
    if (plausible_zone(tz)) return std::string(tz);
  }
  if (localtime_target) {
    std::string_view target = *localtime_target;
    if (auto at = target.rfind("zoneinfo/"); at != std::string_view::npos) {
      std::string_view name = target.substr(at + 9);
      // "posix/" and "right/" are parallel trees of the same zones, not part of the name; both
      // prefixes are 6 characters long.
      if (name.starts_with("posix/")) name.remove_prefix(6);
      if (name.starts_with("right/")) name.remove_prefix(6);
      if (plausible_zone(name)) return std::string(name);
    }
  }
  if (timezone_file) {
    std::string_view first = timezone_file->substr(0, timezone_file->find('\n'));
    first = trim(first);
    if (plausible_zone(first)) return std::string(first);
  }
  return std::nullopt;
}

std::optional<std::string> system_zone_name() {
  std::optional<std::string> tz;
  if (const char* env = std::getenv("TZ")) tz = env;
  std::optional<std::string> target;
  std::error_code ec;
  // The error_code form does not throw; a plain file in place of a link sets ec and leaves this
  // source empty.
  auto link = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) target = link.string();
  std::optional<std::string> file;
  if (std::ifstream in("/etc/timezone"); in) {
    std::string line;
    std::getline(in, line);
    file = line;
  }
  // zone_from() takes views, so the strings must stay alive in these locals during the call.
  return zone_from(tz, target, file);
}

core_reminders::WakeQueue::Sender start_reminders(vindrel_core::db::Core& core) {
  auto [queue, sender] = core_reminders::WakeQueue::create();
  // The thread is detached and holds core by reference, with no join to wait for it. The adapters
  // live on its own stack for as long as the loop runs.
  threads::start_thread({"reminders", "поток напоминаний не запустился"}, [&core, queue] {
    DesktopNotifier notifier;
    SystemClock clock;
    SystemZone zones;
    core_reminders::reminders_loop({core, notifier, clock, zones, *queue, std::cerr});
  }).detach();
  return sender;
}

}  // namespace quembly_lib::reminders
