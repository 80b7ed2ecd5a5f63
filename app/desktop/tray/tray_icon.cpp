/*
 * Puts one icon object on D-Bus through GIO and turns the desktop's calls on it into tray events.
 * `create` fills in the state, exports the object, claims the bus name and then watches for the
 * watcher service, whose every appearance triggers a registration. From then on the desktop reads
 * texts and pixels through `on_property` and reports clicks through `on_method`, which passes them
 * to the stored handler. GIO keeps a raw pointer to the object for these callbacks, so the
 * destructor withdraws them.
 */
#include "tray/tray_icon.hpp"

#include <fmt/format.h>
#include <unistd.h>

namespace quembly_lib::tray_icon {

namespace {

constexpr const char* kObjectPath = "/StatusNotifierItem";
constexpr const char* kInterface = "org.kde.StatusNotifierItem";
// GDBus checks incoming calls against this description first, so `on_method` can rely on the
// argument types. A method added here needs its own branch there, or it is read as a middle click.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// The icon as the item's pixmap: ARGB32 in network byte order.
GVariant* pixmaps(const std::optional<config::Icon>& icon) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (icon) {
    std::string argb(icon->rgba.size(), '\0');
    // Alpha moves from last to first: the pixel 10 20 30 FF becomes FF 10 20 30. Each step handles
    // four bytes, so the length of `rgba` must be a multiple of four.
    for (std::size_t i = 0; i < icon->rgba.size(); i += 4) {
      argb[i] = static_cast<char>(icon->rgba[i + 3]);
      argb[i + 1] = static_cast<char>(icon->rgba[i]);
      argb[i + 2] = static_cast<char>(icon->rgba[i + 1]);
      argb[i + 3] = static_cast<char>(icon->rgba[i + 2]);
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", icon->width, icon->height, bytes);
  }
  return g_variant_builder_end(&list);
}

}  // namespace

std::expected<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(GDBusConnection* connection,
                                                                        std::string tooltip,
                                                                        std::optional<config::Icon> icon,
                                                                        Handler handler) {
  if (!connection) return std::unexpected(std::string("no session bus"));
  std::unique_ptr<TrayIcon> tray(new TrayIcon());
  tray->connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  tray->tooltip_ = std::move(tooltip);
  tray->icon_ = std::move(icon);
  tray->handler_ = std::move(handler);
  // The process id keeps programs apart: process 4242 gets "org.kde.StatusNotifierItem-4242-1".
  // The same string is later sent to the watcher, so both uses must agree.
  tray->bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());

  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (!node) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  static const GDBusInterfaceVTable vtable = {&TrayIcon::on_method, &TrayIcon::on_property, nullptr, {}};
  // The fields that the callbacks read are set by now. The raw pointer outlives the move of the
  // `unique_ptr`, since the object itself stays put. One connection takes this path and interface
  // only once, so a second icon on it fails here.
  tray->object_id_ = g_dbus_connection_register_object(connection, kObjectPath, node->interfaces[0], &vtable,
                                                       tray.get(), nullptr, &error);
  g_dbus_node_info_unref(node);
  if (tray->object_id_ == 0) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  // The name comes after the object, so whoever sees the name can already reach the icon.
  tray->name_id_ = g_bus_own_name_on_connection(connection, tray->bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                nullptr, nullptr, nullptr, nullptr);
  // A watcher that starts later (the panel restarting) learns about us again.
  tray->watch_id_ = g_bus_watch_name_on_connection(
      connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer self) {
        auto* icon = static_cast<TrayIcon*>(self);
        icon->host_present_ = true;
        icon->register_with_watcher();
      },
      [](GDBusConnection*, const char*, gpointer self) { static_cast<TrayIcon*>(self)->host_present_ = false; },
      tray.get(), nullptr);
  return tray;
}

TrayIcon::~TrayIcon() {
  // An early failure in `create` also ends here, so ids still zero are skipped. The connection
  // goes last because the object is unregistered through it.
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (name_id_) g_bus_unown_name(name_id_);
  if (object_id_) g_dbus_connection_unregister_object(connection_, object_id_);
  if (connection_) g_object_unref(connection_);
}

void TrayIcon::register_with_watcher() {
  // The call returns at once and no callback takes the reply: `host_present_` follows the
  // ownership of the watcher's name, not the outcome of this registration.
  g_dbus_connection_call(connection_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

void TrayIcon::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  tray::IconEvent event;
  const std::string_view name = method;
  // Scroll carries an integer and a string, so it must leave before the "(ii)" unpacking below.
  if (name == "Scroll") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  gint32 x = 0, y = 0;
  g_variant_get(parameters, "(ii)", &x, &y);
  event.x = x;
  event.y = y;
  event.button = name == "Activate" ? tray::Button::Left
                 : name == "ContextMenu" ? tray::Button::Right
                                         : tray::Button::Middle;
  // The host reports a finished click.
  event.kind = tray::EventKind::Click;
  event.state = tray::ButtonState::Up;
  // The caller gets its reply before the handler runs, so a slow handler does not hold it up.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (tray->handler_) tray->handler_(event);
}

GVariant* TrayIcon::on_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                GError**, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  const std::string_view name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(std::string(config::kIdentifier).c_str());
  if (name == "Title") return g_variant_new_string(tray->tooltip_.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string("");
  if (name == "IconPixmap") return pixmaps(tray->icon_);
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "ToolTip") {
    // The tuple needs a value in each place, so the pixmap slot gets an empty array of the right
    // type; the tooltip text goes in as the title.
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), tray->tooltip_.c_str(), "");
  }
  return nullptr;
}

}  // namespace quembly_lib::tray_icon
