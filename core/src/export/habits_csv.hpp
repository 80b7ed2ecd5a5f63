// The habits of a period as a CSV file, in one of two layouts: a table as on the habits
// screen (habits in rows, days in columns) or a list with one record per mark. Both are
// made from the rows of the habits window (habits/window.hpp), in its order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "export/csv.hpp"
#include "habits/habits.hpp"
#include "habits/window.hpp"
#include "storage/error.hpp"

namespace vindrel_core::csv_export {

enum class HabitCsvShape { Table, Entries };

// The cell of one habit on one day: empty without a mark; "да" or "нет" for a yes/no
// habit (a mark of 0 is "нет", not empty); a number as an integer when whole (3, not
// 3.0), otherwise its shortest decimal that reads back the same (2.5).
std::string value_cell(habits::HabitKind kind, std::optional<double> value);

// Table: a header "привычка" and the days, then per habit its name and one cell per day.
// Entries: a header "день", "привычка", "значение", then for each day in order, and
// within a day for each habit in order, one record per mark. Without habits only the
// header is written ("привычка" alone for the table). Returns the finished file text.
Result<std::string> habits_csv(const std::vector<habits::HabitWindowRow>& rows, HabitCsvShape shape,
                               CsvSeparator separator);

}  // namespace vindrel_core::csv_export
