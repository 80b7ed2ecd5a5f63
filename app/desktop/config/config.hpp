// The application's fixed configuration: identity, window entries, the pages'
// content-security policy, the updater settings and the default window icon.
// Built once at start-up; immutable afterwards and safe to read from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quembly_lib::config {

inline constexpr std::string_view kProductName = "Plavo";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "com.quembly.app";
inline constexpr std::string_view kDescription = "Plavo — персональный планер-календарь";
inline constexpr std::string_view kPackageName = "quembly";

// The pages' origin: our own URI scheme, served from the embedded assets.
inline constexpr std::string_view kScheme = "plavo";
inline constexpr std::string_view kOrigin = "plavo://localhost";
// Served pages replace every occurrence with a fresh nonce and allow it for styles.
inline constexpr std::string_view kStyleNoncePlaceholder = "__PLAVO_NONCE__";

struct WindowEntry {
  std::string label;
  std::string url;  // page path relative to the origin
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool decorations = true;
  bool resizable = true;
  bool visible = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus_on_show = true;  // false: shown without taking the keyboard focus
  bool create = false;  // opened by the framework at start; the shell opens "main" itself
};

struct UpdaterSettings {
  // Base64 of a two-line minisign public-key file; empty when the build supplies none.
  std::string pubkey;
  // Host of the update feed; empty when the build supplies none.
  std::string host;
};

// 16 × 16 straight RGBA, rows top to bottom.
struct Icon {
  int width = 16;
  int height = 16;
  std::array<std::uint8_t, 16 * 16 * 4> rgba{};
};

struct Context {
  std::vector<WindowEntry> windows;  // exactly one: "main"
  UpdaterSettings updater;
  std::optional<Icon> default_icon;
};

// The window entries and settings, as compiled into the program.
Context build_context();

// The focus mini window: its label and its inner size in logical pixels.
inline constexpr std::string_view kFocusMiniLabel = "focus-mini";
inline constexpr int kFocusMiniWidth = 256;
inline constexpr int kFocusMiniHeight = 56;

// The tray menu and focus mini windows, made in code.
WindowEntry tray_menu_window();
WindowEntry focus_mini_window();

// The production policy of a served page: the nonce (when the page has inline styles)
// joins the style directive, the script hashes join the script directive.
std::string page_policy(std::span<const std::string_view> script_hashes, std::optional<std::string_view> nonce);
// The development policy: the production one with inline scripts and the dev server.
std::string development_policy();

// Whether a launch argument list asks for a hidden start: some argument, the program
// path included, equals "--hidden" exactly.
bool has_hidden_flag(std::span<const std::string> args);

}  // namespace quembly_lib::config
