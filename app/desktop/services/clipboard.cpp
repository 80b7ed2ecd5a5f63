/*
 * Moves pictures between the GTK clipboard and data URLs. Both directions check the picture's
 * first bytes against its type before passing it on. The GTK calls belong to the thread that runs
 * the main loop: the public read and write run directly when already there, and otherwise post the
 * work and block until its answer arrives. A written picture stays in memory owned by the
 * clipboard, which asks for it at each paste.
 */
#include "services/clipboard.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <future>

#include "text/base64.hpp"

namespace quembly_lib::clipboard {

namespace {

// The length is checked first, so short or empty input gives false without reading past its end.
// The cast matters where char is signed: '\x89' would be -119 and never equal the byte 137.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t at = 0) {
  if (bytes.size() < at + prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char p, std::uint8_t b) { return static_cast<std::uint8_t>(p) == b; });
}

bool looks_like(std::string_view mime, std::span<const std::uint8_t> bytes) {
  if (mime == "image/png") return starts_with(bytes, "\x89PNG\r\n\x1a\n");
  if (mime == "image/jpeg") return starts_with(bytes, "\xff\xd8\xff");
  if (mime == "image/gif") return starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a");
  // A RIFF file holds a four-byte size after its first four letters, so the kind is found at
  // offset 8; a WAVE file passes the first test and fails the second.
  if (mime == "image/webp") return starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8);
  return false;
}

std::optional<std::string> contents_of(GtkClipboard* clipboard, std::string_view mime) {
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(std::string(mime).c_str(), FALSE));
  if (!data) return std::nullopt;
  const gint length = gtk_selection_data_get_length(data);
  std::optional<std::string> url;
  // The length is negative when the owner could not deliver the type, and zero bytes are no
  // picture either.
  if (length > 0) {
    url = picture_data_url(mime, {gtk_selection_data_get_data(data), static_cast<std::size_t>(length)});
  }
  gtk_selection_data_free(data);
  return url;
}

// The toolkit's reading of a picture type it knows but the page may not (BMP, TIFF, …).
std::optional<std::string> pixels_as_png(GtkClipboard* clipboard) {
  GdkPixbuf* pixbuf = gtk_clipboard_wait_for_image(clipboard);
  if (!pixbuf) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  std::optional<std::string> url;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
    // The result is a string of its own, so the encoded buffer can be freed right after.
    url = picture_data_url("image/png", {reinterpret_cast<const std::uint8_t*>(buffer), size});
    g_free(buffer);
  }
  g_object_unref(pixbuf);
  return url;
}

// What the clipboard serves while the program owns it; freed when another owner takes it.
struct HeldPicture {
  std::vector<std::uint8_t> png;
};

void serve_picture(GtkClipboard*, GtkSelectionData* data, guint, gpointer held) {
  const auto& png = static_cast<HeldPicture*>(held)->png;
  // The 8 is the size of one unit in bits, which marks the data as plain bytes that need no
  // byte-order conversion.
  gtk_selection_data_set(data, gdk_atom_intern_static_string("image/png"), 8, png.data(), static_cast<gint>(png.size()));
}

void drop_picture(GtkClipboard*, gpointer held) { delete static_cast<HeldPicture*>(held); }

std::expected<void, std::string> write_here(std::vector<std::uint8_t> png) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  const GtkTargetEntry targets[] = {{const_cast<gchar*>("image/png"), 0, 0}};
  // From a successful call on, the clipboard owns this object and drop_picture deletes it; a local
  // variable would be gone before the first paste.
  auto* held = new HeldPicture{std::move(png)};
  // On refusal the toolkit has called neither function and the picture is still ours.
  if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), serve_picture, drop_picture, held)) {
    delete held;
    return std::unexpected(std::string("буфер обмена не принял картинку"));
  }
  // Marks the picture as one a clipboard manager may store, so that it can outlive the program.
  gtk_clipboard_set_can_store(clipboard, targets, G_N_ELEMENTS(targets));
  return {};
}

// The nested waits of the toolkit keep the window thread's loop running meanwhile.
std::optional<std::string> read_here() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GdkAtom* targets = nullptr;
  gint count = 0;
  if (!gtk_clipboard_wait_for_targets(clipboard, &targets, &count)) return std::nullopt;
  std::optional<std::string_view> offered;
  // The outer loop follows our order of preference, not the owner's: if GIF is listed before PNG,
  // PNG is still chosen.
  for (std::string_view wanted : kPictureTypes) {
    for (gint i = 0; i < count && !offered; ++i) {
      gchar* name = gdk_atom_name(targets[i]);
      // Keeps the view from the constant list, not `name`, which is freed on the next line.
      if (wanted == name) offered = wanted;
      g_free(name);
    }
    if (offered) break;
  }
  const bool other_picture = !offered && gtk_targets_include_image(targets, count, FALSE);
  g_free(targets);
  // When the chosen type turns out to hold other bytes, the answer is none; the pixel route is not
  // tried afterwards.
  if (offered) return contents_of(clipboard, *offered);
  if (other_picture) return pixels_as_png(clipboard);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> picture_data_url(std::string_view mime, std::span<const std::uint8_t> bytes) {
  if (!looks_like(mime, bytes)) return std::nullopt;
  return "data:" + std::string(mime) + ";base64," + vindrel_core::text::base64_encode(bytes);
}

std::expected<std::vector<std::uint8_t>, std::string> png_of_data_url(std::string_view url) {
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  std::optional<std::vector<std::uint8_t>> bytes;
  if (url.starts_with(kPrefix)) bytes = vindrel_core::text::base64_decode(url.substr(kPrefix.size()));
  // Covers a wrong prefix, base64 that does not decode and decoded bytes without the PNG
  // signature, all with the same message.
  if (!bytes || !looks_like("image/png", *bytes)) return std::unexpected(std::string("в буфер кладётся только картинка PNG"));
  return std::move(*bytes);
}

std::expected<void, std::string> write_picture(windows::Windows& windows, std::string_view url) {
  auto png = png_of_data_url(url);
  if (!png) return std::unexpected(std::move(png).error());
  // On the window thread the work must run here: waiting for a posted task would block the loop
  // that has to run it.
  if (g_main_context_is_owner(g_main_context_default())) return write_here(std::move(*png));
  std::promise<std::expected<void, std::string>> answer;
  auto written = answer.get_future();
  // The task refers to local variables of this function, which stay alive because get() waits for
  // the answer.
  windows.post([&answer, &png] { answer.set_value(write_here(std::move(*png))); });
  return written.get();
}

std::optional<std::string> read_picture(windows::Windows& windows) {
  // Takes the same two routes as write_picture, for the same reason.
  if (g_main_context_is_owner(g_main_context_default())) return read_here();
  std::promise<std::optional<std::string>> answer;
  auto read = answer.get_future();
  windows.post([&answer] { answer.set_value(read_here()); });
  return read.get();
}

}  // namespace quembly_lib::clipboard
