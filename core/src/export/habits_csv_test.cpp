/*
 * Checks the CSV export of habits at three levels: the exact bytes of a file, the text of a single
 * cell, and what LibreOffice makes of the file. row() and sample() build one small set of habits
 * that the layout cases and the spreadsheet test share, so both judge the same input. The
 * spreadsheet test writes the text to disk, has soffice convert it to tab-separated text and takes
 * that apart with read_tsv() before comparing cells. It is skipped where soffice is not on the
 * path.
 */
#include "export/habits_csv.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "storage/storage_testing.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <sstream>

namespace vindrel_core::csv_export {
namespace {

using habits::HabitDay;
using habits::HabitKind;
using habits::HabitWindowRow;

// The position of a value picks its day: {1.0, 0.0, nullopt} marks 1 and 2 March and leaves 3
// March without a mark. At most three values may be passed, because the table of days has three
// entries.
HabitWindowRow row(std::string name, HabitKind kind, std::vector<std::optional<double>> values) {
  HabitWindowRow r;
  r.habit.name = std::move(name);
  r.habit.kind = kind;
  const char* days[] = {"2024-03-01", "2024-03-02", "2024-03-03"};
  for (std::size_t i = 0; i < values.size(); ++i) r.days.push_back(HabitDay{days[i], true, values[i], false});
  return r;
}

// A yes/no habit marked yes, no and not at all; a numeric one marked 2, 2.5 and 0; a
// name holding both separators and a quote; a name a spreadsheet would run.
std::vector<HabitWindowRow> sample() {
  // Three habits over three days have nine places but six marks. A table therefore shows three
  // empty cells, and a list has six records after its header.
  return {row("Зарядка", HabitKind::Bool, {1.0, 0.0, std::nullopt}),
          row("Вода, л; \"чистая\"", HabitKind::Number, {2.0, 2.5, 0.0}),
          row("=1+1", HabitKind::Number, {std::nullopt, std::nullopt, 7.0})};
}

// One layout case. The name also becomes the suffix of the test's name, so it must be unique and
// made of letters, digits or underscores.
struct FileCase {
  std::string name;
  HabitCsvShape shape;
  CsvSeparator separator;
  std::vector<HabitWindowRow> rows;
  std::string text;  // after the byte-order mark
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FileCase. It labels a case by its name instead of dumping the struct's bytes.
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class HabitsCsvTest : public ::testing::TestWithParam<FileCase> {};

// The byte-order mark is added here once, so the expected texts below can leave it out. The ASSERT
// ends the test before a failed result would be dereferenced.
TEST_P(HabitsCsvTest, ExactBytes) {
  const auto& c = GetParam();
  auto text = habits_csv(c.rows, c.shape, c.separator);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "\xEF\xBB\xBF" + c.text);
}

// The name with quotes is enclosed whole and its inner quotes are doubled, under either separator,
// since it holds both. "=1+1" gets an apostrophe in front. An unmarked day keeps its separator in
// a table, so "да,нет," still has four columns with the name, while a list has no record for it. A
// mark of 0 is a value and appears in both layouts.
INSTANTIATE_TEST_SUITE_P(
    Layouts, HabitsCsvTest,
    ::testing::Values(
        FileCase{"TableWithCommas", HabitCsvShape::Table, CsvSeparator::Comma, sample(),
                 "привычка,2024-03-01,2024-03-02,2024-03-03\n"
                 "Зарядка,да,нет,\n"
                 "\"Вода, л; \"\"чистая\"\"\",2,2.5,0\n"
                 "'=1+1,,,7\n"},
        FileCase{"TableWithSemicolons", HabitCsvShape::Table, CsvSeparator::Semicolon, sample(),
                 "привычка;2024-03-01;2024-03-02;2024-03-03\n"
                 "Зарядка;да;нет;\n"
                 "\"Вода, л; \"\"чистая\"\"\";2;2.5;0\n"
                 "'=1+1;;;7\n"},
        FileCase{"EntriesWithCommas", HabitCsvShape::Entries, CsvSeparator::Comma, sample(),
                 "день,привычка,значение\n"
                 "2024-03-01,Зарядка,да\n"
                 "2024-03-01,\"Вода, л; \"\"чистая\"\"\",2\n"
                 "2024-03-02,Зарядка,нет\n"
                 "2024-03-02,\"Вода, л; \"\"чистая\"\"\",2.5\n"
                 "2024-03-03,\"Вода, л; \"\"чистая\"\"\",0\n"
                 "2024-03-03,'=1+1,7\n"},
        FileCase{"EntriesWithSemicolons", HabitCsvShape::Entries, CsvSeparator::Semicolon, sample(),
                 "день;привычка;значение\n"
                 "2024-03-01;Зарядка;да\n"
                 "2024-03-01;\"Вода, л; \"\"чистая\"\"\";2\n"
                 "2024-03-02;Зарядка;нет\n"
                 "2024-03-02;\"Вода, л; \"\"чистая\"\"\";2.5\n"
                 "2024-03-03;\"Вода, л; \"\"чистая\"\"\";0\n"
                 "2024-03-03;'=1+1;7\n"},
        FileCase{"TableWithoutHabits", HabitCsvShape::Table, CsvSeparator::Comma, {}, "привычка\n"},
        FileCase{"EntriesWithoutHabits", HabitCsvShape::Entries, CsvSeparator::Semicolon, {},
                 "день;привычка;значение\n"}),
    [](const auto& info) { return info.param.name; });

TEST(ValueCell, NumbersAndYesNo) {
  struct Case {
    HabitKind kind;
    std::optional<double> value;
    std::string cell;
  };
  // Negative zero must lose its sign. 9007199254740993 is 2^53 + 1, which a double cannot hold:
  // the literal itself already rounds to 9007199254740992, and the cell shows that stored value.
  const Case cases[] = {
      {HabitKind::Bool, std::nullopt, ""},
      {HabitKind::Bool, 0.0, "нет"},
      {HabitKind::Bool, 1.0, "да"},
      {HabitKind::Number, std::nullopt, ""},
      {HabitKind::Number, 3.0, "3"},
      {HabitKind::Number, -0.0, "0"},
      {HabitKind::Number, 2.5, "2.5"},
      {HabitKind::Number, 0.1, "0.1"},
      {HabitKind::Number, 1.0 / 3.0, "0.3333333333333333"},
      {HabitKind::Number, 9007199254740993.0, "9007199254740992"},
      {HabitKind::Number, 1e20, "1e+20"},  // a whole number past 64 bits keeps its value
  };
  for (const auto& c : cases) EXPECT_EQ(value_cell(c.kind, c.value), c.cell) << c.cell;
}

// The cells of a tab-separated file with double quotes around cells that need them, as
// LibreOffice writes it.
std::vector<std::vector<std::string>> read_tsv(const std::string& text) {
  // Starts with one open row. A cell is stored when a tab or a line break ends it, so the text
  // must finish with a line break for its last cell to count.
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one character, and the extra step of i skips its
      // second half. In the closing run of three quotes after "чистая", the first two give one
      // quote and the third ends the cell. Tabs and line breaks in a quoted cell are kept as data.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '\t') {
      rows.back().push_back(std::move(cell));
      // A moved-from string has an unspecified value, so it is emptied before the next cell is
      // gathered.
      cell.clear();
    } else if (c == '\n') {
      rows.back().push_back(std::move(cell));
      cell.clear();
      rows.emplace_back();
    } else if (c != '\r') {
      // A carriage return outside quotes is dropped, so both kinds of line ending read the same.
      cell.push_back(c);
    }
  }
  // The final line break has opened one more row that holds nothing; without this step the
  // comparison would see an extra row.
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// The shell's exit status is 0 when it finds the command; the output is discarded.
bool have_soffice() { return std::system("command -v soffice > /dev/null 2>&1") == 0; }

TEST(HabitsCsvInASpreadsheet, LibreOfficeReadsTheCellsBack) {
  if (!have_soffice()) GTEST_SKIP() << "soffice is not installed (apt-get install libreoffice-calc-nogui)";
  vindrel_core::testing::TempDir dir;
  struct Case {
    std::string file;
    HabitCsvShape shape;
    CsvSeparator separator;
    std::vector<std::vector<std::string>> cells;
  };
  // Two runs cover each layout and each separator once. The quoting is undone on import, but the
  // apostrophe before "=1+1" stays part of the text.
  const Case cases[] = {
      {"table.csv", HabitCsvShape::Table, CsvSeparator::Semicolon,
       {{"привычка", "2024-03-01", "2024-03-02", "2024-03-03"},
        {"Зарядка", "да", "нет", ""},
        {"Вода, л; \"чистая\"", "2", "2.5", "0"},
        {"'=1+1", "", "", "7"}}},
      {"entries.csv", HabitCsvShape::Entries, CsvSeparator::Comma,
       {{"день", "привычка", "значение"},
        {"2024-03-01", "Зарядка", "да"},
        {"2024-03-01", "Вода, л; \"чистая\"", "2"},
        {"2024-03-02", "Зарядка", "нет"},
        {"2024-03-02", "Вода, л; \"чистая\"", "2.5"},
        {"2024-03-03", "Вода, л; \"чистая\"", "0"},
        {"2024-03-03", "'=1+1", "7"}}},
  };
  // The import filter gets the character code of the case's separator, 44 for a comma or 59 for a
  // semicolon. The converted file uses 9, the tab, which read_tsv() splits on. The profile lies in
  // the temporary directory, apart from the user's own.
  for (const auto& c : cases) {
    auto text = habits_csv(sample(), c.shape, c.separator);
    ASSERT_TRUE(text);
    const auto input = dir.path() / c.file;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // soffice opens the file. Binary mode keeps the bytes as they were made.
    std::ofstream(input, std::ios::binary) << *text;
    // Formulas are evaluated on import, as a user's spreadsheet may be set to do: a
    // name that began with "=" must still arrive as text.
    const std::string command = fmt::format(
        "cd '{0}' && soffice -env:UserInstallation=file://{0}/profile --headless "
        "--infilter='CSV:{1},34,76,1,,,,,,,,,true' --convert-to 'csv:Text - txt - csv (StarCalc):9,34,76' "
        "--outdir '{0}/out' '{2}' > '{0}/soffice.log' 2>&1",
        dir.path().string(), c.separator == CsvSeparator::Comma ? 44 : 59, input.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream out(dir.path() / "out" / c.file, std::ios::binary);
    std::ostringstream converted;
    // If soffice left no output file, nothing is copied, read_tsv() returns no rows and the
    // comparison below fails.
    converted << out.rdbuf();
    EXPECT_EQ(read_tsv(converted.str()), c.cells) << c.file << ":\n" << converted.str();
  }
}

}  // namespace
}  // namespace vindrel_core::csv_export
