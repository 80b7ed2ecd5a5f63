/*
 * Turns an account password into its verifier and key-encryption key, for a new account or an
 * existing one. For an existing account, `prelogin` posts the e-mail, decodes the salt and costs
 * from the reply, and checks both before any derivation begins. New passwords skip the request and
 * use the floor costs. Both routes end in `derive_password_keys`, so equal password, salt and
 * costs give equal keys.
 */
#include "account/keys.hpp"

#include <algorithm>
#include <utility>

#include "account/answers.hpp"

namespace vindrel_core::account {

namespace {

// Bounds are inclusive and apply to each cost on its own. Memory 8 with 2 lanes can pass, and is
// then refused by Argon2id, which needs 8 KiB per lane.
bool within(const crypto::KdfParams& p, const crypto::KdfParams& low, const crypto::KdfParams& high) {
  return p.memory >= low.memory && p.memory <= high.memory && p.iterations >= low.iterations &&
         p.iterations <= high.iterations && p.lanes >= low.lanes && p.lanes <= high.lanes;
}

}  // namespace

Result<PasswordKeys> derive_password_keys(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                          const crypto::KdfParams& params) {
  // crypto::Key zeroes the Argon2id output when this function returns, on every path.
  VC_TRY_ASSIGN(crypto::Key master, crypto::derive_argon2id(password, salt, params));
  PasswordKeys keys;
  // The two expansions share one input and differ by label alone. Swapping or editing a label
  // would change the keys of existing accounts.
  crypto::hkdf_sha256({}, master, crypto::as_bytes(kVerifierLabel), keys.verifier.span());
  crypto::hkdf_sha256({}, master, crypto::as_bytes(kKekLabel), keys.kek.span());
  return keys;
}

Result<PasswordKeys> derive_new_password_keys(std::string_view password, std::span<const std::uint8_t> salt) {
  return derive_password_keys(crypto::as_bytes(password), salt, kPasswordKdfFloor);
}

std::optional<crypto::KdfParams> decode_kdf_wire(const nlohmann::json& value) {
  // In the array form this order carries the meaning: [65536,3,1] is memory, iterations, lanes.
  auto fields = record_fields(value, {"memory_kib", "iterations", "parallelism"}, /*allow_array=*/true);
  if (!fields) return std::nullopt;
  auto memory = u32_value(*(*fields)[0]);
  auto iterations = u32_value(*(*fields)[1]);
  auto lanes = u32_value(*(*fields)[2]);
  if (!memory || !iterations || !lanes) return std::nullopt;
  return crypto::KdfParams{*memory, *iterations, *lanes};
}

std::optional<PreloginReply> decode_prelogin_reply(const nlohmann::json& value) {
  auto fields = record_fields(value, {"salt", "kdf"}, /*allow_array=*/true);
  if (!fields) return std::nullopt;
  auto salt = base64_value(*(*fields)[0]);
  auto kdf = decode_kdf_wire(*(*fields)[1]);
  if (!salt || !kdf) return std::nullopt;
  return PreloginReply{std::move(*salt), *kdf};
}

Result<PasswordKeys> prelogin(db::Core& core, std::string_view server, std::string_view email,
                              std::string_view password, const crypto::KdfParams& floor) {
  VC_TRY_ASSIGN(transport::HttpResponse response, post_json(core, server, kPreloginPath, email));
  if (!is_success(response.status)) return fail(map_server_error(response));
  if (is_blank(response.body)) return fail(empty_answer());
  auto parsed = parse_strict(response.body);
  if (!parsed) return fail(unreadable_answer());
  auto reply = decode_prelogin_reply(*parsed);
  if (!reply) return fail(unreadable_answer());
  // Lengths 8 and 64 pass, 7 and 65 do not. This comes before the costs, so a reply wrong in both
  // is reported for its salt.
  if (reply->salt.size() < kMinSaltBytes || reply->salt.size() > kMaxSaltBytes) {
    return fail(CoreError::account("сервер прислал неверную соль"));
  }
  // Argon2id's own lower bounds (8 KiB, one pass, one lane) stay in force even when a
  // test passes a cheaper floor.
  crypto::KdfParams low{std::max<std::uint32_t>(floor.memory, 8), std::max<std::uint32_t>(floor.iterations, 1),
                        std::max<std::uint32_t>(floor.lanes, 1)};
  // With the default floor, 65536 KiB, 3 iterations and 1 lane pass, while 65535 KiB with the same
  // two is refused before any hashing.
  if (!within(reply->kdf, low, kPasswordKdfCeiling)) {
    return fail(CoreError::account("сервер прислал недопустимые параметры ключа"));
  }
  return derive_password_keys(crypto::as_bytes(password), reply->salt, reply->kdf);
}

}  // namespace vindrel_core::account
