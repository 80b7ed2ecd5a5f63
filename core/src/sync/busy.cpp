#include "sync/busy.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "account/session.hpp"

namespace vindrel_core::sync {

namespace {

// Whether busy waits are cut, and the wake of those under way; one per Core.
struct BusyWaits {
  std::mutex mutex;
  std::condition_variable wake;
  bool cut = false;
};

void set_cut(db::Core& core, bool cut) {
  BusyWaits& waits = core.slot<BusyWaits>();
  {
    std::lock_guard lock(waits.mutex);
    waits.cut = cut;
  }
  waits.wake.notify_all();
}

}  // namespace

void cut_busy_waits(db::Core& core) { set_cut(core, true); }
void resume_busy_waits(db::Core& core) { set_cut(core, false); }

Result<transport::HttpResponse> send_waiting_out_busy(db::Core& core, BusyBudget& budget, std::string_view method,
                                                      std::string_view path,
                                                      const std::optional<std::vector<std::uint8_t>>& body) {
  while (true) {
    VC_TRY_ASSIGN(transport::HttpResponse response, account::send_authorized_locked(core, method, path, body));
    if (response.status != 503 || !response.retry_after || budget.retries_left <= 0) return response;
    --budget.retries_left;
    // The account lock is not held while waiting: sign-out and the pages go on.
    const auto wait = std::min<std::chrono::seconds>(std::chrono::seconds(*response.retry_after), kLongestBusyWait);
    BusyWaits& waits = core.slot<BusyWaits>();
    std::unique_lock lock(waits.mutex);
    if (waits.wake.wait_for(lock, wait, [&waits] { return waits.cut; })) return response;
  }
}

}  // namespace vindrel_core::sync
