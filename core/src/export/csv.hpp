// CSV files for spreadsheets, as the habits and focus exports write them: UTF-8 after a
// byte-order mark, cells separated by a comma or a semicolon, every record (the last
// too) ended by a line feed alone, and a cell quoted only when it holds the separator, a
// double quote, a line feed or a carriage return (quotes inside doubled).
//
// A writer collects one file in memory for one export; it is not shared between threads.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "storage/error.hpp"

namespace vindrel_core::csv_export {

enum class CsvSeparator { Comma, Semicolon };

char separator_byte(CsvSeparator separator);

class CsvWriter {
 public:
  explicit CsvWriter(CsvSeparator separator) : separator_(separator_byte(separator)) {}

  // One record. Every record has as many cells as the first one; another count is
  // refused with Invalid "строка CSV не записалась: {}" and writes nothing.
  Status write_row(std::span<const std::string_view> cells);
  Status write_owned_row(std::span<const std::string> cells);

  // The records written so far, without the byte-order mark.
  const std::string& bytes() const { return bytes_; }

 private:
  Status check_width(std::size_t cells);
  void write_cell(std::string_view cell);

  char separator_;
  std::string bytes_;
  std::optional<std::size_t> width_;
};

// A cell holding text the user typed (a name, a note). A spreadsheet runs a cell that
// begins with "=", "+", "-" or "@" as a formula, and some also one that begins with a
// tab or a carriage return; such text gets a leading apostrophe so that it is shown as
// the text it is. Numbers, days and headers are written as they are.
std::string user_text_cell(std::string_view text);

// The file's text: the byte-order mark, then the records. Bytes that are not UTF-8 fail
// with Invalid "CSV получился не текстом: {}" naming the sequence and its position.
Result<std::string> finish_csv(const CsvWriter& writer);

}  // namespace vindrel_core::csv_export
