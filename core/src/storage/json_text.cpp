/*
 * Text is copied in whole runs, and a run is broken only where a byte must change. append_string
 * and quote both go through append_escaped, which asks sequence_length about each byte from 0x80
 * up where a sequence might start. Output is only ever appended, so one string can collect a
 * larger document; `text` must not view into `out`, since growing `out` may move its buffer.
 */
#include "storage/json_text.hpp"

namespace vindrel_core::json_text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// How many bytes from `at` form one well-formed UTF-8 sequence (Unicode table 3-7);
// when they do not, `broken` is set and the count is that of the maximal ill-formed
// subsequence.
std::size_t sequence_length(std::string_view text, std::size_t at, bool& broken) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t continuations = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead == 0xE0) {
    continuations = 2;
    low = 0xA0;
  } else if (lead == 0xED) {
    continuations = 2;
    high = 0x9F;  // U+D800..U+DFFF are not characters
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    continuations = 2;
  } else if (lead == 0xF0) {
    continuations = 3;
    low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    continuations = 3;
  } else if (lead == 0xF4) {
    continuations = 3;
    high = 0x8F;  // nothing above U+10FFFF
  } else {
    // 0x80 to 0xC1 and 0xF5 to 0xFF start no sequence, so each counts alone.
    broken = true;
    return 1;
  }
  for (std::size_t i = 1; i <= continuations; ++i) {
    if (at + i >= text.size()) {
      broken = true;
      return i;
    }
    const auto byte = static_cast<unsigned char>(text[at + i]);
    // The offending byte is left out of the count because it may start something itself: in E2 82
    // 'x' the check fails at i = 2, and the caller reads 'x' next.
    if (byte < low || byte > high) {
      broken = true;
      return i;
    }
    // Only the first continuation byte has a narrowed range; without the reset ED 9F BF would be
    // rejected at BF.
    low = 0x80;
    high = 0xBF;
  }
  broken = false;
  return continuations + 1;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t copied = 0;  // text before this is in `out`
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      bool broken = false;
      const std::size_t length = sequence_length(text, i, broken);
      if (!broken) {
        // A whole sequence joins the pending run and is copied with it later.
        i += length;
        continue;
      }
      out.append(text.substr(copied, i - copied));
      out.append(kReplacement);
      i += length;
      // Moving `copied` past the broken bytes is what keeps them out of the output.
      copied = i;
      continue;
    }
    out.append(text.substr(copied, i - copied));
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case 0x08: out.append("\\b"); break;
      case 0x09: out.append("\\t"); break;
      case 0x0A: out.append("\\n"); break;
      case 0x0C: out.append("\\f"); break;
      case 0x0D: out.append("\\r"); break;
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
    ++i;
    copied = i;
  }
  // After a final escape `copied` equals the size, and substr gives an empty view.
  out.append(text.substr(copied));
}

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  append_escaped(out, text);
  out.push_back('"');
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_string(out, text);
  return out;
}

}  // namespace vindrel_core::json_text
