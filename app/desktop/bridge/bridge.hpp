// The bridge between the pages and the program: a script message handler that answers
// one promise per invoke, and the page script that wraps it (invoke, listen, emit).
//
// Messages are "command\nJSON arguments" texts and answers are "1"/"0" followed by the
// JSON text of the value or error, so the arguments reach the readers exactly as the
// page wrote them. Framework commands ("plugin:…") pass the allow-list first and run
// on the window thread; application commands run on the command worker, one at a
// time, or on the pool when asynchronous; every answer is delivered on the window
// thread.
#pragma once

#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "frame/invoke.hpp"
#include "windows/windows.hpp"

namespace quembly_lib::bridge {

// Threads that run queued jobs in order; `size` threads take from one queue.
class Workers {
 public:
  explicit Workers(std::size_t size);
  ~Workers();
  void run(std::function<void()> job);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The page script for a window, defining window.__PLAVO__.
std::string page_script(std::string_view label);

class Bridge {
 public:
  // `dispatch` answers every application command (the command table's invoke).
  using Dispatch = std::function<void(std::string_view command, lib::Payload payload, lib::Respond respond)>;
  using IsAsync = std::function<bool(std::string_view command)>;

  Bridge(windows::Windows& windows, Dispatch dispatch, IsAsync is_async);

  // Installs the page script and the message handler in a window's content manager.
  void attach(windows::AppWindow& window, WebKitUserContentManager* manager);

  // One call from the page of `label`; `local` when that page is one of ours.
  void handle(const std::string& label, bool local, std::string command, std::string args, lib::Respond respond);

 private:
  void framework_command(const std::string& label, std::string_view command, std::string_view args,
                         const lib::Respond& respond);

  windows::Windows& windows_;
  Dispatch dispatch_;
  IsAsync is_async_;
  Workers serial_{1};
  Workers pool_{4};
};

}  // namespace quembly_lib::bridge
