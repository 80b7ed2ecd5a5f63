// Account routes: prelogin, registration, login, token refresh, logout, the recovery
// material, password reset and password change. Bodies are read strictly; every byte field
// must have its exact length.
#include <cstdint>

#include "api/routes.hpp"

namespace plavo_sync {
namespace {

constexpr std::size_t kMaxEmail = 320;
constexpr std::size_t kMaxText = 256;

// Shared by the routes that take an email, so they all refuse an empty one and apply the same
// length limit.
std::string read_email(const json& body) {
  std::string email = read_string(body, "email", kMaxEmail);
  if (email.empty()) throw invalid("email");
  return email;
}

DeviceInput read_device(const json& body) {
  // The dotted names passed below are what an error reports, so a bad nested field shows up as
  // device.name rather than plain name.
  const json& d = read_object(body, "device");
  DeviceInput out{read_string(d, "name", kMaxText, "device.name"), read_string(d, "platform", kMaxText, "device.platform")};
  if (out.name.empty()) throw invalid("device.name");
  if (out.platform.empty()) throw invalid("device.platform");
  return out;
}

// Every device derives its password keys with these parameters; an account with others
// could not be opened by the program, so they are refused at the door.
Kdf read_kdf(const json& obj, const char* field) {
  // The object is always looked up as "kdf", while field is only the name used in errors: "kdf" at
  // registration, "password.kdf" when it sits inside a password object.
  const json& k = read_object(obj, "kdf", field);
  Kdf kdf{read_int(k, "memory_kib", 0, UINT32_MAX, field), read_int(k, "iterations", 0, UINT32_MAX, field),
          read_int(k, "parallelism", 0, UINT32_MAX, field)};
  // A default-constructed Kdf holds the required parameters, so changing its defaults changes what
  // this check accepts. One differing number out of the three is enough for a refusal.
  const Kdf expected;
  if (kdf.memory_kib != expected.memory_kib || kdf.iterations != expected.iterations ||
      kdf.parallelism != expected.parallelism) {
    throw invalid(field);
  }
  return kdf;
}

// Reads the nested password object that reset and password change send. Registration carries the
// salt, kdf and verifier at the top level of its body instead and reads them itself, so a change
// to a length here must be made in read_register too.
PasswordInput read_password(const json& body) {
  const json& p = read_object(body, "password");
  PasswordInput pw;
  // Equal minimum and maximum make the length exact: 16 bytes pass, 15 or 17 do not.
  pw.salt = read_bytes(p, "salt", 16, 16, "password.salt");
  pw.kdf = read_kdf(p, "password.kdf");
  pw.verifier = read_bytes(p, "verifier", 32, 32, "password.verifier");
  pw.wrapped_key = read_bytes(p, "wrapped_key", 72, 72, "password.wrapped_key");
  return pw;
}

ojson wrapped_key_json(const Bytes& key_id, const char* kind, const Bytes& ciphertext) {
  return ojson{{"key_id", base64_encode(key_id)}, {"kind", kind}, {"ciphertext", base64_encode(ciphertext)}};
}

// Also the whole reply of a refresh, which hands out tokens without the wrapped keys.
ojson tokens_json(const Tokens& t) {
  return ojson{{"user_id", t.user_id},
               {"device_id", t.device_id},
               {"access_token", t.access_token},
               {"access_expires_at", t.access_expires_at},
               {"refresh_token", t.refresh_token}};
}

// The reply of register, login and reset: the tokens plus both wrapped copies of the data key. The
// two entries repeat one key_id because they wrap the same key, which read_register enforces when
// the account is made.
ojson session_json(const SessionReply& s) {
  ojson out = tokens_json(s.tokens);
  out["wrapped_keys"] = ojson::array({wrapped_key_json(s.key_id, "password", s.password_key),
                                      wrapped_key_json(s.key_id, "recovery", s.recovery_key)});
  return out;
}

// Fields are read in order and the first bad one throws, so the store sees either a complete input
// or none.
RegisterInput read_register(const json& body) {
  RegisterInput in;
  in.invite = read_string(body, "invite", kMaxText);
  if (in.invite.empty()) throw invalid("invite");
  in.email = read_email(body);
  in.password.salt = read_bytes(body, "salt", 16, 16);
  in.password.kdf = read_kdf(body, "kdf");
  in.password.verifier = read_bytes(body, "verifier", 32, 32);
  in.reset_proof = read_bytes(body, "reset_proof", 32, 32);
  const json& keys = read_array(body, "wrapped_keys");
  // Exactly two entries, together with the refusal of repeats in the loop, leave only one outcome:
  // one password copy and one recovery copy, in either order.
  if (keys.size() != 2) throw invalid("wrapped_keys");
  // These also serve as "already seen" marks. With two "password" entries, the first sets
  // password_id, and the second then matches neither branch and is refused.
  std::optional<Bytes> password_id, recovery_id;
  for (const json& k : keys) {
    if (!k.is_object()) throw invalid("wrapped_keys");
    // The kind has to be known before the ciphertext is read, since it decides the exact length:
    // 72 bytes for password, 100 for recovery.
    const std::string kind = read_string(k, "kind", kMaxText, "wrapped_keys");
    Bytes id = read_bytes(k, "key_id", 16, 16, "wrapped_keys");
    if (kind == "password" && !password_id) {
      password_id = std::move(id);
      in.password.wrapped_key = read_bytes(k, "ciphertext", 72, 72, "wrapped_keys");
    } else if (kind == "recovery" && !recovery_id) {
      recovery_id = std::move(id);
      in.recovery_key = read_bytes(k, "ciphertext", 100, 100, "wrapped_keys");
    } else {
      throw invalid("wrapped_keys");  // an unknown kind, or one kind twice
    }
  }
  // Both copies lock the same data key, so they must carry the same id.
  if (!password_id || !recovery_id || *password_id != *recovery_id) throw invalid("wrapped_keys");
  // Both ids are set and equal by now, so either one could be taken.
  in.key_id = *password_id;
  in.device = read_device(body);
  return in;
}

}  // namespace

// The handlers keep a reference to app.store, so the app must outlive the router. Logout, storing
// recovery material and password change pass a bearer gate and may therefore ask for req.caller();
// the other routes have no gate and work from what the body holds.
void add_auth_routes(Router& router, App& app) {
  Store& store = app.store;
  // The error code given to every route here along with its body limit.
  const std::string big = "batch_too_large";

  on_body(router, "POST", "/v1/auth/prelogin", kJsonBodyLimit, big,
          [&store](const Request&, const std::string& raw, Response& res) {
            const json body = parse_body(raw);
            auto [salt, kdf] = store.prelogin(read_email(body));
            send_json(res, 200,
                      ojson{{"salt", base64_encode(salt)},
                            {"kdf", {{"memory_kib", kdf.memory_kib},
                                     {"iterations", kdf.iterations},
                                     {"parallelism", kdf.parallelism}}}});
          });

  on_body(router, "POST", "/v1/auth/register", kJsonBodyLimit, big,
          [&store](const Request& req, const std::string& raw, Response& res) {
            const RegisterInput in = read_register(parse_body(raw));
            send_json(res, 200, session_json(store.register_account(in, req.client)));
          });

  on_body(router, "POST", "/v1/auth/login", kJsonBodyLimit, big,
          [&store](const Request& req, const std::string& raw, Response& res) {
            // The body is parsed once and then read field by field; the store is called only after
            // the email, verifier and device have all passed.
            const json body = parse_body(raw);
            const std::string email = read_email(body);
            const Bytes verifier = read_bytes(body, "verifier", 32, 32);
            const DeviceInput device = read_device(body);
            send_json(res, 200, session_json(store.login(email, verifier, device, req.client)));
          });

  on_body(router, "POST", "/v1/auth/refresh", kJsonBodyLimit, big,
          [&store](const Request& req, const std::string& raw, Response& res) {
            const json body = parse_body(raw);
            send_json(res, 200, tokens_json(store.refresh(read_string(body, "refresh_token", kMaxText), req.client)));
          });

  on_body(router, "POST", "/v1/auth/logout", kJsonBodyLimit, big,
          [&store](const Request& req, const std::string&, Response& res) {
            const Caller& caller = req.caller();
            // Logging out is revoking the caller's own device, through the same store call that
            // the device route uses for a chosen one. The body is not looked at.
            store.revoke_device(caller, caller.device_id);
            send_no_content(res);
          }, bearer_gate(store));

  on_body(router, "PUT", "/v1/auth/recovery", kJsonBodyLimit, big,
          [&store](const Request& req, const std::string& raw, Response& res) {
            const Caller& caller = req.caller();
            const json body = parse_body(raw);
            const Bytes key_id = read_bytes(body, "key_id", 16, 16);
            const Bytes proof = read_bytes(body, "proof", 32, 32);
            // Stays empty when the body has no ciphertext, and the store then gets the key id and
            // proof alone. The test is for the key's presence, so a JSON null counts as present
            // and goes to read_bytes instead of being taken as absent.
            std::optional<Bytes> blob;
            if (body.contains("ciphertext")) blob = read_bytes(body, "ciphertext", 100, 100);
            store.put_recovery(caller, key_id, proof, blob);
            send_no_content(res);
          }, bearer_gate(store));

  on_body(router, "POST", "/v1/auth/recovery/prelogin", kJsonBodyLimit, big,
          [&store](const Request&, const std::string& raw, Response& res) {
            const json body = parse_body(raw);
            // Takes only an email, as prelogin does, and returns the recovery key id and the
            // wrapped blob.
            auto [key_id, blob] = store.recovery_prelogin(read_email(body));
            send_json(res, 200, ojson{{"key_id", base64_encode(key_id)}, {"ciphertext", base64_encode(blob)}});
          });

  on_body(router, "POST", "/v1/auth/reset", kJsonBodyLimit, big,
          [&store](const Request& req, const std::string& raw, Response& res) {
            const json body = parse_body(raw);
            // Gathers the recovery proof, the new password material and a device, because a reset
            // ends in a session just like a login.
            ResetInput in;
            in.email = read_email(body);
            in.key_id = read_bytes(body, "key_id", 16, 16);
            in.proof = read_bytes(body, "proof", 32, 32);
            in.password = read_password(body);
            in.device = read_device(body);
            send_json(res, 200, session_json(store.reset(in, req.client)));
          });

  on_body(router, "POST", "/v1/auth/password", kJsonBodyLimit, big,
          [&store](const Request& req, const std::string& raw, Response& res) {
            const Caller& caller = req.caller();
            const json body = parse_body(raw);
            // This top-level verifier is separate from the one inside the password object, which
            // read_password puts in pw. Both reach the store in the same call, so they must not be
            // swapped. Unlike reset, the reply carries no new session.
            const Bytes verifier = read_bytes(body, "verifier", 32, 32);
            const Bytes key_id = read_bytes(body, "key_id", 16, 16);
            const PasswordInput pw = read_password(body);
            store.change_password(caller, verifier, key_id, pw);
            send_no_content(res);
          }, bearer_gate(store));
}

}  // namespace plavo_sync
