// The tray icon as a StatusNotifierItem on the session bus: the object
// /StatusNotifierItem under the name "org.kde.StatusNotifierItem-<pid>-1",
// registered with the desktop's StatusNotifierWatcher whenever one appears.
// Activate is a left click, ContextMenu a right click, SecondaryActivate a middle
// click, each with the pointer's position in screen pixels. Window thread only.
//
// A desktop without a tray host (nobody owns the watcher's name) shows no icon at all;
// `host_present` follows the name coming and going, so the program knows whether the
// icon is a way back to a hidden window.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "tray/tray.hpp"

namespace quembly_lib::tray_icon {

class TrayIcon {
 public:
  using Handler = std::function<void(const tray::IconEvent&)>;

  // Exports the item on `connection`; the error text when that fails.
  static std::expected<std::unique_ptr<TrayIcon>, std::string> create(GDBusConnection* connection,
                                                                     std::string tooltip,
                                                                     std::optional<config::Icon> icon,
                                                                     Handler handler);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::string& bus_name() const { return bus_name_; }
  // Whether a StatusNotifierWatcher owns its name on the bus now. False until the bus has
  // answered the first look, a moment after `create`.
  bool host_present() const { return host_present_; }

 private:
  TrayIcon() = default;
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                               GError** error, gpointer self);
  void register_with_watcher();

  GDBusConnection* connection_ = nullptr;
  std::string bus_name_;
  std::string tooltip_;
  std::optional<config::Icon> icon_;
  Handler handler_;
  guint object_id_ = 0;
  guint name_id_ = 0;
  guint watch_id_ = 0;
  bool host_present_ = false;
};

}  // namespace quembly_lib::tray_icon
