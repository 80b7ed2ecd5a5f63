/*
 * Turns an ApiError into its JSON body, and builds the ready-made busy error.
 */
#include "http/error.hpp"

namespace plavo_sync {

json ApiError::body() const {
  json out = {{"error", code}};
  if (!field.empty()) out["field"] = field;
  return out;
}

ApiError server_busy() {
  ApiError busy(503, "server_busy");
  busy.retry_after_s = 1;
  return busy;
}

}  // namespace plavo_sync
