/*
 * Turns a refusal into its fixed text and builds the exception that carries it, so what() of a
 * caught Refused reads the same as name_of() of its reason.
 */
#include "store/refusal.hpp"

#include <string>

namespace plavo_sync {

std::string_view name_of(Refusal refusal) {
  // No default case, so a compiler that checks switches over enums can point out an enumerator
  // added without a name here.
  switch (refusal) {
    case Refusal::server_busy: return "server_busy";
    case Refusal::too_many_attempts: return "too_many_attempts";
    case Refusal::insufficient_storage: return "insufficient_storage";
    case Refusal::invite_invalid: return "invite_invalid";
    case Refusal::email_taken: return "email_taken";
    case Refusal::bad_credentials: return "bad_credentials";
    case Refusal::too_many_devices: return "too_many_devices";
    case Refusal::unauthorized: return "unauthorized";
    case Refusal::device_not_found: return "device_not_found";
    case Refusal::recovery_mismatch: return "recovery_mismatch";
    case Refusal::recovery_unknown: return "recovery_unknown";
    case Refusal::bad_recovery: return "bad_recovery";
    case Refusal::wrong_password: return "wrong_password";
    case Refusal::file_too_large: return "file_too_large";
    case Refusal::file_not_found: return "file_not_found";
    case Refusal::upload_mismatch: return "upload_mismatch";
    case Refusal::upload_missing: return "upload_missing";
    case Refusal::stored_size_differs: return "stored_size_differs";
    case Refusal::quota_exceeded: return "quota_exceeded";
    case Refusal::resync_required: return "resync_required";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer.
  return "refused";
}

// Both uses of refusal in the initialisers read the parameter: the base is built first, before the
// member of that name is set.
Refused::Refused(Refusal refusal, std::optional<std::int64_t> retry_after_s)
    : std::runtime_error(std::string(name_of(refusal))), refusal(refusal), retry_after_s(retry_after_s) {}

// Only builds the exception; the caller has to throw it.
Refused busy() { return Refused(Refusal::server_busy, 1); }

}  // namespace plavo_sync
