// Inside the sketches module: the data: URL steps that pictures and exports share, and
// the strict column readers of its queries. Other modules use sketches.hpp.
#pragma once

#include <string>
#include <string_view>

#include "sketches/sketches.hpp"

namespace vindrel_core::sketches {

// A sketch file's stored path is this prefix and the file's name in the sketch-files folder.
inline constexpr std::string_view kPathPrefix = "sketch-files/";

// The texts of one kind of data: URL: pictures say "картинка", exports "файл".
struct DataUrlTexts {
  std::string_view not_data_url;
  std::string_view not_base64;
};

struct DataUrlParts {
  std::string mime;         // ASCII letters lowered, parameters kept
  std::string_view payload;  // everything after the first comma
};

// The three shared tests, in their order: "data:" prefix, a comma, a ";base64" marker.
Result<DataUrlParts> split_data_url(std::string_view url, const DataUrlTexts& texts);

// An INTEGER column; any other storage class is a database error, as for text columns.
Result<std::int64_t> integer_column(const sql::Statement& row, int index);

}  // namespace vindrel_core::sketches
