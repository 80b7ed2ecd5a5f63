#include "keyring/keyring_store.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <memory>
#include <string_view>

#include <fmt/format.h>

namespace quembly_lib::keystore {

namespace {

using vindrel_core::crypto::SecretBytes;

// The same limits as the Windows credential store's, so an entry that fits on one
// desktop fits on every other: the credential's user name, its target name and its
// comment (here the item's label).
constexpr std::size_t kMaxUserBytes = 513;
constexpr std::size_t kMaxTargetBytes = 32767;
constexpr std::size_t kMaxLabelBytes = 256;

// Shown by the keyring's own tools (Seahorse, secret-tool); never read back.
constexpr const char* kLabel = "Plavo: ключ шифрования данных или вход в аккаунт";
static_assert(std::char_traits<char>::length(kLabel) <= kMaxLabelBytes);

// The item's attributes. "target" alone identifies an item, as the target name identifies
// a credential; "service" and "username" are kept beside it for the keyring's tools and
// for any other program that looks entries up by service and user.
const SecretSchema kSchema = {
    "com.quembly.app",
    SECRET_SCHEMA_NONE,
    {
        {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

std::string too_long(std::string_view attribute, std::size_t limit) {
  return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

// The value's only reference; its bytes are zeroed before libsecret frees them, whatever
// libsecret's own allocator does on free.
struct ValueWipe {
  void operator()(SecretValue* value) const {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    if (bytes && length > 0) sodium_memzero(const_cast<gchar*>(bytes), length);
    secret_value_unref(value);
  }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueWipe>;

// The table borrows the strings of `names`, which outlive every call that uses it.
TablePtr attributes_of(const EntryNames& names) {
  TablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("target"), const_cast<char*>(names.target.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(kService.data()));
  g_hash_table_insert(table.get(), const_cast<char*>("username"), const_cast<char*>(names.user.c_str()));
  return table;
}

// No bus, no Secret Service on it, or a collection that stays locked: the user's storage is
// out of reach, as Windows' ERROR_NO_SUCH_LOGON_SESSION says. Anything else is the
// operation failing.
bool storage_unreachable(const GError& error) {
  if (error.domain == G_IO_ERROR) return true;
  if (error.domain == SECRET_ERROR) {
    return error.code == SECRET_ERROR_IS_LOCKED || error.code == SECRET_ERROR_NO_SUCH_OBJECT;
  }
  if (error.domain == G_DBUS_ERROR) {
    switch (error.code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return true;
      default:
        return false;
    }
  }
  return false;
}

std::string failure_text(const GError& error) {
  std::string cause = fmt::format("Secret Service: {}", error.message ? error.message : "no message");
  if (storage_unreachable(error)) return fmt::format("Couldn't access platform secure storage: {}", cause);
  return fmt::format("Platform secure storage failure: {}", cause);
}

// A write into the default alias of a key store that has no default collection fails on
// the path the alias stands for ("Object does not exist at path …/collection/login").
bool names_a_missing_collection(const GError& error) {
  const bool no_object = (error.domain == G_DBUS_ERROR && error.code == G_DBUS_ERROR_UNKNOWN_METHOD) ||
                         (error.domain == SECRET_ERROR && error.code == SECRET_ERROR_NO_SUCH_OBJECT);
  return no_object && error.message && std::string_view(error.message).find("/collection/") != std::string_view::npos;
}

// libsecret keeps one connection to the service, with one transfer session, for the whole
// process. A key store that was started again has forgotten that session and answers every
// call on it as lost ("The session wrapping the secret does not exist", or the old bus name
// not provided), for as long as the process lives. So a failed call drops the connection
// and is made once more on a fresh one: the same request to the same service, not another
// route to the key. Not after a refusal the person gave (a locked keyring whose prompt was
// dismissed) or a missing collection, which a second call would only ask about again.
template <class Call>
ErrorPtr on_live_connection(Call&& call) {
  GError* raw_error = nullptr;
  call(&raw_error);
  if (!raw_error) return nullptr;
  const bool answered_by_person = raw_error->domain == SECRET_ERROR && raw_error->code == SECRET_ERROR_IS_LOCKED;
  if (answered_by_person || names_a_missing_collection(*raw_error)) return ErrorPtr(raw_error);
  g_error_free(raw_error);
  raw_error = nullptr;
  secret_service_disconnect();
  call(&raw_error);
  return ErrorPtr(raw_error);
}

}  // namespace

StoreResult<EntryNames> entry_names(std::string_view name) {
  EntryNames names;
  names.user = fmt::format("{}{}", kUserPrefix, name);
  names.target = fmt::format("{}.{}", names.user, kService);
  if (names.user.size() > kMaxUserBytes) return std::unexpected(too_long("user", kMaxUserBytes));
  // Never empty while the prefix is there; the check stays with the rule it keeps.
  if (names.target.empty()) return std::unexpected(std::string("Attribute target is invalid: cannot be empty"));
  if (names.target.size() > kMaxTargetBytes) return std::unexpected(too_long("target", kMaxTargetBytes));
  return names;
}

StoreResult<std::optional<SecretBytes>> KeyringStore::get_secret(std::string_view name) {
  auto names = entry_names(name);
  if (!names) return std::unexpected(std::move(names.error()));
  TablePtr attributes = attributes_of(*names);
  ValuePtr value;
  ErrorPtr error = on_live_connection([&](GError** raw_error) {
    value.reset(secret_password_lookupv_binary_sync(&kSchema, attributes.get(), nullptr, raw_error));
  });
  if (error) return std::unexpected(failure_text(*error));
  if (!value) return std::optional<SecretBytes>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  SecretBytes copy(length);
  if (length > 0) std::copy(bytes, bytes + length, reinterpret_cast<char*>(copy.data()));
  return std::optional<SecretBytes>(std::move(copy));
}

StoreResult<void> KeyringStore::set_secret(std::string_view name, std::span<const std::uint8_t> value) {
  auto names = entry_names(name);
  if (!names) return std::unexpected(std::move(names.error()));
  if (auto over = vindrel_core::secret_store::check_secret_size(value)) return std::unexpected(std::move(*over));
  TablePtr attributes = attributes_of(*names);
  // The private copy lives in libsecret's locked memory and is zeroed by ValueWipe after
  // the request, stored or not. The request itself goes out in the Secret Service
  // session's transfer encryption when the service offers one.
  static constexpr char kEmpty[] = "";
  const char* bytes = value.empty() ? kEmpty : reinterpret_cast<const char*>(value.data());
  ValuePtr secret(secret_value_new(bytes, static_cast<gssize>(value.size()), "application/octet-stream"));
  // SECRET_COLLECTION_DEFAULT: the collection the user's session unlocks and keeps on disk,
  // as an enterprise-persisted credential outlives the logon session; the "session"
  // collection would lose the data key at log-out.
  auto store = [&](GError** raw_error) {
    secret_password_storev_binary_sync(&kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT, kLabel, secret.get(),
                                       nullptr, raw_error);
  };
  ErrorPtr error = on_live_connection(store);
  if (!error) return {};
  // A fresh desktop whose key store never made a login keyring has no default collection.
  // libsecret's store asks the service to make one under the "default" alias, which asks
  // the person for its password with the service's own prompt; only when that made none
  // does the write end here, and the text says so rather than name the missing path.
  if (names_a_missing_collection(*error)) {
    return std::unexpected(std::string(
        "Platform secure storage failure: Secret Service: the key store has no default collection and did not create "
        "one (its password prompt was dismissed or could not be shown)"));
  }
  return std::unexpected(failure_text(*error));
}

StoreResult<void> KeyringStore::delete_secret(std::string_view name) {
  auto names = entry_names(name);
  if (!names) return std::unexpected(std::move(names.error()));
  TablePtr attributes = attributes_of(*names);
  // FALSE without an error means no item matched, which is success here.
  ErrorPtr error = on_live_connection(
      [&](GError** raw_error) { secret_password_clearv_sync(&kSchema, attributes.get(), nullptr, raw_error); });
  if (error) return std::unexpected(failure_text(*error));
  return {};
}

}  // namespace quembly_lib::keystore
