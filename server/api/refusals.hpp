// How the routes answer the store's refusals: each one's status and error code, and the
// Retry-After the store gave. The one place where the store's refusals become HTTP.
#pragma once

#include "api/wire.hpp"
#include "store/refusal.hpp"

namespace plavo_sync {

ApiError answer_for(const Refused& refused);

}  // namespace plavo_sync
