/*
 * Assembles the configuration values the rest of the program reads: the main window entry with
 * updater settings and an icon drawn in code, two further window entries, and the content-security
 * policies. The production and development policies are joined from the same directive constants,
 * so an edit to one of those reaches both. Nothing here keeps mutable state; each call builds a
 * fresh value from constants and its arguments.
 */
#include "config/config.hpp"

#include <fmt/format.h>

#include <cmath>

#ifndef PLAVO_UPDATE_PUBKEY
#define PLAVO_UPDATE_PUBKEY ""
#endif
#ifndef PLAVO_UPDATE_HOST
#define PLAVO_UPDATE_HOST ""
#endif

namespace quembly_lib::config {

namespace {

// A teal tile with rounded corners and three staggered white bars.
Icon make_default_icon() {
  Icon icon;
  auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    // Rows are stored one after another with four bytes per pixel, so x = 1, y = 8 starts at (8 *
    // 16 + 1) * 4 = 516. Nothing checks the range: x and y must stay within 0 to 15.
    auto* p = &icon.rgba[static_cast<std::size_t>((y * 16 + x) * 4)];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
  };
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Distance outside the inner square of a radius-3 rounded rectangle.
      const double cx = x < 3 ? 3 - (x + 0.5) : (x > 12 ? (x + 0.5) - 13 : 0);
      const double cy = y < 3 ? 3 - (y + 0.5) : (y > 12 ? (y + 0.5) - 13 : 0);
      // Measured from pixel centres. Pixel (0, 0) has cx = cy = 2.5 and d = 3.54, so it is left
      // transparent. Pixel (0, 5) has cx = 2.5, cy = 0 and d = 2.5, so the straight edges stay
      // fully opaque.
      const double d = std::sqrt(cx * cx + cy * cy);
      if (d > 3.0) {
        put(x, y, 0, 0, 0, 0);
        continue;
      }
      // The last half pixel fades linearly from 255 at d = 2.5 to 0 at d = 3. Pixel (1, 0) has d =
      // 2.915 and gets alpha 43.
      const auto alpha = static_cast<std::uint8_t>(d > 2.5 ? 255 * (3.0 - d) * 2 : 255);
      put(x, y, 0x0f, 0x76, 0x6e, alpha);
    }
  }
  // Each bar is two rows thick: the first fills rows 4 and 5, columns 3 to 9 inclusive. They are
  // drawn after the tile because put() overwrites rather than blends.
  const int bars[3][3] = {{4, 3, 9}, {7, 5, 11}, {10, 4, 10}};  // row, first, last column
  for (const auto& bar : bars) {
    for (int row = bar[0]; row < bar[0] + 2; ++row) {
      for (int x = bar[1]; x <= bar[2]; ++x) put(x, row, 0xff, 0xff, 0xff, 0xff);
    }
  }
  return icon;
}

// The pieces carry no trailing semicolon: the callers add the separators, and can append further
// sources to a directive before closing it.
constexpr std::string_view kDefaultSrc = "default-src 'self'";
constexpr std::string_view kImgSrc = "img-src 'self' asset: data: blob:";
constexpr std::string_view kStyleSrc = "style-src 'self' 'unsafe-inline'";
constexpr std::string_view kFontSrc = "font-src 'self'";
constexpr std::string_view kConnectSrc = "connect-src 'self' ipc:";
constexpr std::string_view kTail = "object-src 'none'; base-uri 'self'; form-action 'none'";

}  // namespace

Context build_context() {
  Context context;
  WindowEntry main;
  main.label = "main";
  main.url = "index.html";
  main.title = std::string(kProductName);
  main.width = 1280;
  main.height = 840;
  main.min_width = 900;
  main.min_height = 600;
  main.decorations = false;
  main.create = false;
  context.windows.push_back(std::move(main));
  context.updater.pubkey = PLAVO_UPDATE_PUBKEY;
  context.updater.host = PLAVO_UPDATE_HOST;
  context.default_icon = make_default_icon();
  return context;
}

// focus_on_show keeps its default of true here, unlike in focus_mini_window.
WindowEntry tray_menu_window() {
  WindowEntry w;
  w.label = "tray-menu";
  w.url = "tray.html";
  w.title = std::string(kProductName);
  w.width = 208;
  w.height = 100;
  w.resizable = false;
  w.visible = false;
  w.decorations = false;
  w.transparent = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  return w;
}

WindowEntry focus_mini_window() {
  WindowEntry w;
  w.label = std::string(kFocusMiniLabel);
  w.url = "mini.html";
  w.title = "Plavo — Фокус";
  w.width = kFocusMiniWidth;
  w.height = kFocusMiniHeight;
  w.resizable = false;
  w.visible = false;
  w.decorations = false;
  w.transparent = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.focus_on_show = false;  // the pill must not steal the focus from what the user types in
  return w;
}

// Hashes must arrive with their own single quotes, as in 'sha256-AAA=', while the nonce arrives
// bare and is quoted here. Once a nonce is present, browsers that support nonces ignore
// 'unsafe-inline' in the same directive, so inline style elements then need that nonce.
std::string page_policy(std::span<const std::string_view> script_hashes, std::optional<std::string_view> nonce) {
  std::string style(kStyleSrc);
  if (nonce) style += fmt::format(" 'nonce-{}'", *nonce);
  std::string script = "script-src 'self'";
  for (std::string_view hash : script_hashes) {
    script += ' ';
    script += hash;
  }
  return fmt::format("{}; {}; {}; {}; {}; {}; {}", kDefaultSrc, kImgSrc, style, kFontSrc, script, kConnectSrc,
                     kTail);
}

std::string development_policy() {
  return fmt::format(
      "{}; {}; {}; {}; script-src 'self' 'unsafe-inline'; {} ws://localhost:1420 http://localhost:1420 "
      "ws://127.0.0.1:1420 http://127.0.0.1:1420; {}",
      kDefaultSrc, kImgSrc, kStyleSrc, kFontSrc, kConnectSrc, kTail);
}

bool has_hidden_flag(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--hidden") return true;
  }
  return false;
}

}  // namespace quembly_lib::config
