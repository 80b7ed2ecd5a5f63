/*
 * Checks the CSV writer by exact bytes, from single cells up to the finished file. The
 * parameterised suite writes one record per case through a fresh writer and compares the raw
 * buffer, before any mark is added. The plain tests then cover what needs several calls: the mark
 * and line endings, the width set by the first record, the UTF-8 check that happens only in
 * finish_csv, and the apostrophe put before formula-like text.
 */
#include "export/csv.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace vindrel_core::csv_export {
namespace {

struct RecordCase {
  std::string name;
  CsvSeparator separator;
  std::vector<std::string> cells;
  std::string bytes;  // the record as written, line feed included
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

class CsvRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(CsvRecordTest, QuotesOnlyWhatNeedsIt) {
  const auto& c = GetParam();
  CsvWriter writer(c.separator);
  ASSERT_TRUE(writer.write_owned_row(c.cells));
  EXPECT_EQ(writer.bytes(), c.bytes);
}

// Each separator is quoted only in files that use it, so "a,b" stays bare under a semicolon. A
// single empty cell gives a record of nothing but the line feed. The names become part of the test
// names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cells, CsvRecordTest,
    ::testing::Values(
        RecordCase{"PlainCells", CsvSeparator::Comma, {"a", "", "12", " x "}, "a,,12, x \n"},
        RecordCase{"CommaQuotedUnderComma", CsvSeparator::Comma, {"a,b", "c;d"}, "\"a,b\",c;d\n"},
        RecordCase{"SemicolonQuotedUnderSemicolon", CsvSeparator::Semicolon, {"a,b", "c;d"}, "a,b;\"c;d\"\n"},
        RecordCase{"QuotesDoubled", CsvSeparator::Comma, {"say \"hi\""}, "\"say \"\"hi\"\"\"\n"},
        RecordCase{"LineFeedQuoted", CsvSeparator::Semicolon, {"two\nlines", "x"}, "\"two\nlines\";x\n"},
        RecordCase{"CarriageReturnQuoted", CsvSeparator::Comma, {"a\rb"}, "\"a\rb\"\n"},
        RecordCase{"CyrillicAsIs", CsvSeparator::Semicolon, {"привычка", "день"}, "привычка;день\n"},
        RecordCase{"OneEmptyCell", CsvSeparator::Comma, {""}, "\n"}),
    [](const auto& info) { return info.param.name; });

TEST(CsvWriter, FileTextStartsWithTheMarkAndEndsEveryRecordWithALineFeed) {
  CsvWriter writer(CsvSeparator::Semicolon);
  const std::string_view header[] = {"день", "значение"};
  ASSERT_TRUE(writer.write_row(header));
  const std::vector<std::string> record{"2024-03-01", "2.5"};
  ASSERT_TRUE(writer.write_owned_row(record));
  auto text = finish_csv(writer);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "\xEF\xBB\xBF" "день;значение\n2024-03-01;2.5\n");
  EXPECT_EQ(text->find('\r'), std::string::npos);
}

TEST(CsvWriter, RefusesARecordOfAnotherWidthAndBytesThatAreNotText) {
  CsvWriter writer(CsvSeparator::Comma);
  const std::vector<std::string> two{"a", "b"}, three{"a", "b", "c"};
  ASSERT_TRUE(writer.write_owned_row(two));
  auto wider = writer.write_owned_row(three);
  ASSERT_FALSE(wider);
  EXPECT_EQ(wider.error().message(), "неверные данные: строка CSV не записалась: в строке 3 ячейки, а в первой 2");
  // The refused record left nothing behind, not even its first cells.
  EXPECT_EQ(writer.bytes(), "a,b\n");

  struct Case {
    std::string bytes;
    std::string error;
  };
  // The count covers the bytes accepted before the fault, and the index is in bytes: "ж" takes
  // two, so the cut-off emoji after it starts at index 2 with three bytes read.
  const Case cases[] = {
      {"ok\xFFno", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xD0", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"a\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},  // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},   // a surrogate
      {"ж\xF0\x9F\x98", "invalid utf-8 sequence of 3 bytes from index 2"},
  };
  for (const auto& c : cases) {
    CsvWriter bad(CsvSeparator::Comma);
    const std::vector<std::string> cell{c.bytes};
    // Writing succeeds even with broken bytes, as only finish_csv looks at the encoding.
    ASSERT_TRUE(bad.write_owned_row(cell));
    auto text = finish_csv(bad);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "неверные данные: CSV получился не текстом: " + c.error);
  }
  // The same emoji with all four of its bytes passes, so the failure above comes from the cut.
  CsvWriter emoji(CsvSeparator::Comma);
  const std::vector<std::string> fine{"ж😀"};
  ASSERT_TRUE(emoji.write_owned_row(fine));
  EXPECT_TRUE(finish_csv(emoji));
}

TEST(CsvWriter, UserTextThatASpreadsheetWouldRunStaysText) {
  struct Case {
    std::string text;
    std::string cell;
  };
  // Only the first character counts: "=" in the middle of a text changes nothing, and a text that
  // already begins with an apostrophe gets no second one.
  const Case cases[] = {
      {"=SUM(A1:A9)", "'=SUM(A1:A9)"}, {"+7 999", "'+7 999"}, {"-2", "'-2"},          {"@cmd", "'@cmd"},
      {"\tтаб", "'\tтаб"},              {"\rx", "'\rx"},       {"Бег = здоровье", "Бег = здоровье"},
      {"", ""},                         {"'уже", "'уже"},
  };
  for (const auto& c : cases) EXPECT_EQ(user_text_cell(c.text), c.cell) << c.text;
}

}  // namespace
}  // namespace vindrel_core::csv_export
