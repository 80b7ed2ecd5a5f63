/*
 * Collects CSV records in one in-memory buffer and turns that buffer into file text. Both row
 * writers check the width first and only then append cells, separators and the line feed, so a
 * refused row leaves the buffer untouched. UTF-8 is not examined while rows are written:
 * finish_csv walks the finished buffer through sequence_at and puts the mark only on the copy it
 * returns. Formula escaping is a separate step that callers apply with user_text_cell before they
 * write a cell.
 */
#include "export/csv.hpp"

#include <fmt/format.h>

#include "text/text.hpp"

namespace vindrel_core::csv_export {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The length of the UTF-8 sequence at `at`, or 0 when it is not one (overlong forms,
// surrogates and code points past U+10FFFF included); `bad` gets how many bytes of it
// were read before the fault.
std::size_t sequence_at(std::string_view s, std::size_t at, std::size_t& bad) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(at);
  std::size_t length;
  // Only four lead bytes narrow this range: E0 80 would be overlong, ED A0 would begin a
  // surrogate, F0 80 would be overlong too, and F4 90 would pass U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // The text ends inside the sequence: F0 9F 98 at the very end stops at i = 3, so three bytes
    // are reported.
    if (at + i >= s.size()) {
      bad = i;
      return 0;
    }
    unsigned char b = byte(at + i);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) {
      bad = i;
      return 0;
    }
  }
  return length;
}

}  // namespace

char separator_byte(CsvSeparator separator) { return separator == CsvSeparator::Comma ? ',' : ';'; }

Status CsvWriter::check_width(std::size_t cells) {
  // The first row fixes the width, even when it has no cells.
  if (!width_) {
    width_ = cells;
  } else if (*width_ != cells) {
    return fail_invalid(fmt::format("строка CSV не записалась: в строке {}, а в первой {}",
                                    text::count_ru(cells, "ячейка", "ячейки", "ячеек"), *width_));
  }
  return {};
}

void CsvWriter::write_cell(std::string_view cell) {
  // The array has no terminating null, so the view below needs the explicit size.
  const char specials[] = {separator_, '"', '\n', '\r'};
  bool quoted = cell.find_first_of(std::string_view(specials, sizeof specials)) != std::string_view::npos;
  if (!quoted) {
    bytes_.append(cell);
    return;
  }
  bytes_.push_back('"');
  for (char c : cell) {
    if (c == '"') bytes_.push_back('"');
    bytes_.push_back(c);
  }
  bytes_.push_back('"');
}

Status CsvWriter::write_row(std::span<const std::string_view> cells) {
  VC_TRY(check_width(cells.size()));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) bytes_.push_back(separator_);
    write_cell(cells[i]);
  }
  bytes_.push_back('\n');
  return {};
}

Status CsvWriter::write_owned_row(std::span<const std::string> cells) {
  VC_TRY(check_width(cells.size()));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) bytes_.push_back(separator_);
    write_cell(cells[i]);
  }
  bytes_.push_back('\n');
  return {};
}

std::string user_text_cell(std::string_view text) {
  // The emptiness test must come first, since front() on an empty view is undefined.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    return "'" + std::string(text);
  }
  return std::string(text);
}

Result<std::string> finish_csv(const CsvWriter& writer) {
  const std::string& bytes = writer.bytes();
  // The step is a whole sequence, so `at` stays on a lead byte; the reported index counts bytes
  // without the mark.
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t bad = 0;
    std::size_t length = sequence_at(bytes, at, bad);
    if (length == 0) {
      return fail_invalid(
          fmt::format("CSV получился не текстом: invalid utf-8 sequence of {} bytes from index {}", bad, at));
    }
    at += length;
  }
  std::string text;
  text.reserve(kByteOrderMark.size() + bytes.size());
  text.append(kByteOrderMark);
  text.append(bytes);
  return text;
}

}  // namespace vindrel_core::csv_export
