// The stored form of scenes: one zlib stream of the scene's UTF-8 text.
#include "sketches/sketches.hpp"

#include <zlib.h>

#include <fmt/format.h>

#include "text/text.hpp"

namespace vindrel_core::sketches {

namespace {

std::unexpected<CoreError> unreadable(std::string_view why) {
  return fail_invalid(fmt::format("сцена не читается: {}", why));
}

}  // namespace

Result<std::vector<std::uint8_t>> deflate_scene(std::string_view scene) {
  uLongf size = compressBound(static_cast<uLong>(scene.size()));
  std::vector<std::uint8_t> out(size);
  const int rc = compress2(out.data(), &size, reinterpret_cast<const Bytef*>(scene.data()),
                           static_cast<uLong>(scene.size()), Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) return fail_invalid(fmt::format("сцена не сжалась: {}", zError(rc)));
  out.resize(size);
  return out;
}

Result<std::string> inflate_scene(std::span<const std::uint8_t> stored) {
  // One byte past the limit tells "too large" from "exactly the limit" without ever
  // holding more.
  constexpr std::size_t kCap = SCENE_LIMIT + 1;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return unreadable("out of memory");
  zs.next_in = const_cast<Bytef*>(stored.data());
  zs.avail_in = static_cast<uInt>(stored.size());
  std::string out;
  out.resize(std::min<std::size_t>(kCap, std::max<std::size_t>(stored.size() * 4, 4096)));
  std::size_t produced = 0;
  int rc = Z_OK;
  while (true) {
    if (produced == out.size()) {
      if (out.size() == kCap) break;
      out.resize(std::min(kCap, out.size() * 2));
    }
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = static_cast<uInt>(out.size() - produced);
    rc = inflate(&zs, Z_NO_FLUSH);
    produced = out.size() - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) break;
    // No progress with room to spare: the input ended before the stream did.
    if (rc == Z_BUF_ERROR && zs.avail_out > 0) break;
    if (zs.avail_in == 0 && zs.avail_out > 0) {
      rc = Z_BUF_ERROR;
      break;
    }
  }
  inflateEnd(&zs);
  out.resize(produced);
  // The size is judged before anything else about the text: a stream cut at the cap
  // may end inside a character, and that is a scene too large, not one that is broken.
  if (produced > SCENE_LIMIT) return fail_invalid("сцена слишком большая");
  if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) return unreadable("corrupt deflate stream");
  if (rc == Z_MEM_ERROR) return unreadable("out of memory");
  if (rc != Z_STREAM_END) return unreadable("incomplete deflate stream");
  if (!text::is_valid_utf8(out)) {
    return unreadable("stream did not contain valid UTF-8");
  }
  return out;
}

}  // namespace vindrel_core::sketches
