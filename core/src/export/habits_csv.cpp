/*
 * Writes habit values as CSV in one of two shapes. The table has a row per habit and a column per
 * day, with empty cells where no value exists; the other shape has a record per day and habit,
 * ordered by day first, and leaves missing values out. Both take the days from the first row and
 * share value_cell for the text of a value.
 */
#include "export/habits_csv.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace vindrel_core::csv_export {

namespace {

// Whole numbers below this magnitude are exact in a 64-bit integer.
constexpr double kIntegerLimit = 9223372036854775808.0;  // 2^63

std::string number_text(double value) {
  char buffer[32];
  // The range test must precede the cast, which is undefined for a double that does not fit. 3.0
  // gives "3" and -0.0 gives "0", while 2.5 goes on to the shortest form that reads back as the
  // same double.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < kIntegerLimit) {
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
    return std::string(buffer, end);
  }
  // Larger whole numbers too keep their value ("1e+20") rather than a clamped integer.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

}  // namespace

std::string value_cell(habits::HabitKind kind, std::optional<double> value) {
  if (!value) return {};
  if (kind == habits::HabitKind::Bool) return *value >= 1 ? "да" : "нет";
  return number_text(*value);
}

Result<std::string> habits_csv(const std::vector<habits::HabitWindowRow>& rows, HabitCsvShape shape,
                               CsvSeparator separator) {
  CsvWriter writer(separator);
  if (shape == HabitCsvShape::Table) {
    std::vector<std::string> record{"привычка"};
    if (!rows.empty()) {
      // The first row sets the columns, so a later row with another number of days is refused by
      // the writer. With no rows the header is the single cell "привычка".
      for (const auto& day : rows.front().days) record.push_back(day.day);
    }
    VC_TRY(writer.write_owned_row(record));
    for (const auto& row : rows) {
      record.clear();
      record.push_back(user_text_cell(row.habit.name));
      for (const auto& day : row.days) record.push_back(value_cell(row.habit.kind, day.value));
      VC_TRY(writer.write_owned_row(record));
    }
  } else {
    constexpr std::string_view header[] = {"день", "привычка", "значение"};
    VC_TRY(writer.write_row(header));
    // The records below hold only views, so the escaped names are built once here and must outlive
    // the loops.
    std::vector<std::string> names;
    names.reserve(rows.size());
    for (const auto& row : rows) names.push_back(user_text_cell(row.habit.name));
    const std::size_t days = rows.empty() ? 0 : rows.front().days.size();
    for (std::size_t d = 0; d < days; ++d) {
      for (std::size_t r = 0; r < rows.size(); ++r) {
        // The index is not checked, so every row needs at least as many days as the first, in the
        // same order.
        const auto& day = rows[r].days[d];
        if (!day.value) continue;
        std::string value = value_cell(rows[r].habit.kind, day.value);
        const std::string_view record[] = {day.day, names[r], value};
        VC_TRY(writer.write_row(record));
      }
    }
  }
  return finish_csv(writer);
}

}  // namespace vindrel_core::csv_export
