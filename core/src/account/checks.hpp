// The checks every account form runs before anything is sent: the server address, the
// e-mail, the device name and a new password's length and strength. They are pure
// functions of their arguments, take no lock and may run on any thread.
//
// Address, e-mail and device-name failures are CoreError::account with the message
// alone (the page shows it without the "неверные данные: " prefix). The password check
// reports its problem as a value: registration, reset and change turn it into an error,
// the strength hint under a new-password field shows it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "account/records.hpp"
#include "storage/error.hpp"

namespace vindrel_core::account {

inline constexpr std::size_t kMaxEmailBytes = 254;
inline constexpr std::size_t kMaxDeviceNameChars = 64;
inline constexpr std::size_t kMinPasswordChars = 12;
inline constexpr std::size_t kMaxPasswordChars = 256;
// The lowest estimator score (0..4) a new password needs.
inline constexpr int kMinPasswordScore = 3;
// What the device record tells the server about this device.
inline constexpr std::string_view kDevicePlatform = "linux";

// The server base address: trimmed, trailing "/" removed, "https://" and a host
// required; letter case, a port and a path prefix kept.
Result<std::string> check_server_address(std::string_view address);
// Trimmed and lower-cased (full Unicode mapping); "проверьте email" when it is longer
// than 254 bytes, holds white space, or lacks a user part or a dotted domain.
Result<std::string> check_email(std::string_view email);
// Trimmed; 1 to 64 characters, no control characters.
Result<std::string> check_device_name(std::string_view name);
// The problem of a new password, none when it is acceptable: 12 to 256 characters as
// typed (nothing trimmed), then an estimator score of at least 3 with the e-mail, its
// user part and the product's names as the words an attacker tries first.
std::optional<std::string> check_password(std::string_view password, std::string_view email);
// The estimator's score 0..4 alone, with the same user words.
int password_score(std::string_view password, std::string_view email);

// "account_password_check": check_password as a PasswordCheck (ok exactly when there is
// no problem). Never fails.
PasswordCheck account_password_check(std::string_view password, std::string_view email);

}  // namespace vindrel_core::account
