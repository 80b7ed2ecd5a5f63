// The password keys. The account password never leaves the device: one Argon2id hash of
// it, expanded twice with HKDF-SHA256 under fixed labels, gives the verifier (sent to
// the server as the proof of the password) and the key-encryption key (which locks and
// unlocks the account's data key). Every device that knows the password, the salt and
// the costs derives the same two keys.
//
// Prelogin asks the server for an existing account's salt and costs. The costs are not
// taken on trust: a server (or whoever answers in its place) that names cheap ones would
// receive a verifier it can brute-force offline, so costs below the floor every account
// is created with are refused. New password material is always derived at the floor.
//
// Nothing here is stored anywhere; PasswordKeys zeroes both keys when it goes. The
// derivation blocks the calling thread for the whole Argon2id run and takes no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/crypto.hpp"
#include "storage/error.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::account {

// HKDF info labels; part of the format, the same on every device and in every flow.
inline constexpr std::string_view kVerifierLabel = "plavo account verifier key v1";
inline constexpr std::string_view kKekLabel = "plavo account kek key v1";
static_assert(kVerifierLabel.size() == 29 && kKekLabel.size() == 24);

inline constexpr std::string_view kPreloginPath = "/v1/auth/prelogin";
inline constexpr std::size_t kMinSaltBytes = 8;
inline constexpr std::size_t kMaxSaltBytes = 64;
// The costs of every new password, and the least that prelogin accepts for an existing
// one: 65,536 KiB, 3 iterations, 1 lane.
inline constexpr crypto::KdfParams kPasswordKdfFloor = crypto::kDefaultKdfParams;
// The most that prelogin accepts (the bounds of stored backup keys): 1 GiB, 16, 8.
inline constexpr crypto::KdfParams kPasswordKdfCeiling{1'048'576, 16, 8};

// The two keys of a password. crypto::Key zeroes itself, so dropping the value is the wipe.
struct PasswordKeys {
  crypto::Key verifier;
  crypto::Key kek;
};

// Argon2id (version 0x13, 32 bytes) of the password bytes as given, then the two HKDF
// expansions; the Argon2id output is zeroed before returning. Its error passes on
// unchanged (Invalid "параметры ключа недопустимы: {}").
Result<PasswordKeys> derive_password_keys(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                          const crypto::KdfParams& params);
// The keys of a new password: always at kPasswordKdfFloor.
Result<PasswordKeys> derive_new_password_keys(std::string_view password, std::span<const std::uint8_t> salt);

// {"memory_kib","iterations","parallelism"} (or an array of the three), each an unsigned
// 32-bit JSON integer; none for anything else.
std::optional<crypto::KdfParams> decode_kdf_wire(const nlohmann::json& value);

struct PreloginReply {
  std::vector<std::uint8_t> salt;
  crypto::KdfParams kdf;
};
// {"salt": padded base64, "kdf": KdfWire} (or an array of the two); none when unreadable.
std::optional<PreloginReply> decode_prelogin_reply(const nlohmann::json& value);

// The keys of an existing account's password: asks server+"/v1/auth/prelogin" for the
// salt and costs of `email` (already checked), then derives. Refusals, in this order:
// post_json's errors, map_server_error, "сервер прислал пустой ответ", "сервер прислал
// ответ, который приложение не понимает: обновите его", "сервер прислал неверную соль"
// (not 8..64 bytes), "сервер прислал недопустимые параметры ключа" (below `floor` or
// above kPasswordKdfCeiling), then the derivation's own error. `floor` exists so that
// tests can use cheap costs; the program always passes the default.
Result<PasswordKeys> prelogin(db::Core& core, std::string_view server, std::string_view email,
                              std::string_view password, const crypto::KdfParams& floor = kPasswordKdfFloor);

}  // namespace vindrel_core::account
