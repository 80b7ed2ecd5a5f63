#include "sync/busy.hpp"

#include <algorithm>
#include <thread>

#include "account/session.hpp"

namespace vindrel_core::sync {

Result<transport::HttpResponse> send_waiting_out_busy(db::Core& core, BusyBudget& budget, std::string_view method,
                                                      std::string_view path,
                                                      const std::optional<std::vector<std::uint8_t>>& body) {
  while (true) {
    VC_TRY_ASSIGN(transport::HttpResponse response, account::send_authorized_locked(core, method, path, body));
    if (response.status != 503 || !response.retry_after || budget.retries_left <= 0) return response;
    --budget.retries_left;
    // The account lock is not held while waiting: sign-out and the pages go on.
    const auto wait = std::min<std::chrono::seconds>(std::chrono::seconds(*response.retry_after), kLongestBusyWait);
    std::this_thread::sleep_for(wait);
  }
}

}  // namespace vindrel_core::sync
