// What the store will not do, in its own terms. An operation that cannot go through throws
// Refused naming why, and where coming again later helps, after how long. The store knows no
// status codes: the routes turn each refusal into its answer (api/refusals.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace plavo_sync {

enum class Refusal {
  server_busy,           // no place at the writer, or no room, for the caller now
  too_many_attempts,     // past a count of attempts in its window
  insufficient_storage,  // the disk is full, or new bytes would eat into its reserve
  invite_invalid,        // an invitation unknown or already used
  email_taken,
  bad_credentials,       // a login's e-mail or password is not an account's
  too_many_devices,
  unauthorized,          // the token is no live session's
  device_not_found,
  recovery_mismatch,     // the key named is not the account's own
  recovery_unknown,      // no account for a recovery's e-mail
  bad_recovery,          // a reset's e-mail, key or proof is not the account's
  wrong_password,
  file_too_large,
  file_not_found,        // no such file or link, or it went meanwhile
  upload_mismatch,       // a PUT's body is not exactly its announced size
  upload_missing,        // completing a file whose bytes never came
  stored_size_differs,   // completing a file whose stored bytes are not its size
  quota_exceeded,
  resync_required,       // the feed asked for from a version the account no longer has
};

// The refusal's name as written in a log line.
std::string_view name_of(Refusal refusal);

struct Refused : std::runtime_error {
  Refusal refusal;
  // Whole seconds after which the same request may go through.
  std::optional<std::int64_t> retry_after_s;

  explicit Refused(Refusal refusal, std::optional<std::int64_t> retry_after_s = std::nullopt);
};

// No place or no room now: the request may come again in a second.
Refused busy();

}  // namespace plavo_sync
