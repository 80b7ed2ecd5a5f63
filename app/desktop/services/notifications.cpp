/*
 * Sends one Notify call over the session bus and waits for the reply, turning a GLib error from
 * either step into a string for the caller.
 */
#include "services/notifications.hpp"

#include <gio/gio.h>

#include "config/config.hpp"

namespace quembly_lib::notifications {

std::expected<void, std::string> show(std::string_view title, std::string_view body) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("Reminder"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(std::string(config::kIdentifier).c_str()));
  // GLib needs zero-terminated strings, which a string_view does not promise.
  const std::string app(config::kProductName);
  const std::string summary(title);
  const std::string text(body);
  // Id 0 asks for a new notification instead of replacing one, the null builder makes an empty
  // action list, and -1 leaves the expiry to the server. Building the arguments uses up hints. No
  // answer within 10000 ms counts as an error.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, "", summary.c_str(), text.c_str(), nullptr, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    std::string message = error->message;
    g_error_free(error);
    return std::unexpected(message);
  }
  g_variant_unref(reply);
  return {};
}

}  // namespace quembly_lib::notifications
