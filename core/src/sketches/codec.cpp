// The stored form of scenes: one zlib stream of the scene's UTF-8 text.
#include "sketches/sketches.hpp"

#include <zlib.h>

#include <fmt/format.h>

namespace vindrel_core::sketches {

namespace {

// True for well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool valid_utf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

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
  if (!valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()))) {
    return unreadable("stream did not contain valid UTF-8");
  }
  return out;
}

}  // namespace vindrel_core::sketches
