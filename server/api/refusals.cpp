/*
 * Turns a refusal raised by the store into the HTTP error a client receives. Control enters at
 * answer_for, which has error_of pick the status and code from the kind of refusal and then adds
 * the wait the refusal carried. Nothing here keeps state, so the answer depends on the argument
 * alone.
 */
#include "api/refusals.hpp"

namespace plavo_sync {

namespace {

ApiError error_of(Refusal refusal) {
  switch (refusal) {
    case Refusal::server_busy: return ApiError(503, "server_busy");
    case Refusal::too_many_attempts: return ApiError(429, "too_many_attempts");
    case Refusal::insufficient_storage: return ApiError(507, "insufficient_storage");
    case Refusal::invite_invalid: return ApiError(403, "invite_invalid");
    case Refusal::email_taken: return ApiError(409, "email_taken");
    case Refusal::bad_credentials: return ApiError(401, "bad_credentials");
    case Refusal::too_many_devices: return ApiError(403, "too_many_devices");
    case Refusal::unauthorized: return ApiError(401, "unauthorized");
    case Refusal::device_not_found: return ApiError(404, "device_not_found");
    case Refusal::recovery_mismatch: return ApiError(409, "recovery_mismatch");
    // Shares its code with the next case, so a client needs the status, 404 or 403, to tell the
    // two apart.
    case Refusal::recovery_unknown: return ApiError(404, "bad_recovery");
    case Refusal::bad_recovery: return ApiError(403, "bad_recovery");
    case Refusal::wrong_password: return ApiError(403, "wrong_password");
    case Refusal::file_too_large: return ApiError(413, "file_too_large");
    case Refusal::file_not_found: return ApiError(404, "file_not_found");
    case Refusal::upload_mismatch: return ApiError(400, "upload_mismatch");
    case Refusal::upload_missing: return ApiError(409, "upload_missing");
    case Refusal::stored_size_differs: return ApiError(409, "upload_mismatch");
    case Refusal::quota_exceeded: return ApiError(403, "quota_exceeded");
    case Refusal::resync_required: return ApiError(410, "resync_required");
  }
  // The switch has no default, so a value without a case falls through to this 500.
  return ApiError(500, "internal_error");
}

}  // namespace

ApiError answer_for(const Refused& refused) {
  ApiError error = error_of(refused.refusal);
  // Copied for every kind of refusal, not just 429 or 503.
  error.retry_after_s = refused.retry_after_s;
  return error;
}

}  // namespace plavo_sync
