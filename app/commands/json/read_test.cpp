/*
 * Pins down what the JSON readers accept and the exact wording of their refusals. Two helpers
 * carry most cases: read_text parses a text and reads it as the wanted type, and reason reduces
 * the outcome to a string that can be compared. The tests go from single values through
 * enumerations and tagged values to whole records, mostly as tables of JSON text and expected
 * result. Since the reasons are compared in full, a change of a single word in a reader shows up
 * here.
 */
#include "json/read.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "storage/records.hpp"
#include "tasks/records.hpp"
#include "recurrence/records.hpp"
#include "tasks/records.hpp"

namespace quembly_lib::json {
namespace {

using vindrel_core::sort_key::Position;
using vindrel_core::tasks::Schedule;

// The value read from `text`, or its reason.
template <class T>
Read<T> read_text(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v) << text;
  return read_value<T>(*v);
}

template <class T>
std::string reason(std::string_view text) {
  // A successful read yields the marker "<read>", so a case that should have been refused fails
  // with a readable mismatch instead of asking a good result for its error.
  auto r = read_text<T>(text);
  return r ? std::string("<read>") : r.error();
}

TEST(JsonRead, DescribesReceivedValues) {
  struct Case {
    const char* json;
    const char* description;
  };
  // The pair 5 and 2.0 matters most: a whole float keeps its ".0" in the text, so a reason like
  // "floating point `2.0`, expected i64" does not look like a complaint about an integer.
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-7", "integer `-7`"},
      {"1.5", "floating point `1.5`"},
      {"2.0", "floating point `2.0`"},
      {R"("a\"b\\c\n")", R"(string "a\"b\\c\n")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(*parse(c.json)), c.description) << c.json;
}

TEST(JsonRead, PrimitiveReasons) {
  EXPECT_EQ(reason<double>(R"("500")"), R"(invalid type: string "500", expected f64)");
  // The double reader takes both number forms, while a number inside a string is refused above: no
  // reader here converts between text and numbers.
  EXPECT_EQ(*read_text<double>("500"), 500.0);
  EXPECT_EQ(*read_text<double>("500.0"), 500.0);
  EXPECT_EQ(reason<std::string>("7"), "invalid type: integer `7`, expected a string");
  EXPECT_EQ(reason<bool>("1"), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(reason<bool>(R"("true")"), R"(invalid type: string "true", expected a boolean)");

  struct IntCase {
    const char* json;
    const char* reason;
  };
  // Two kinds of refusal are told apart. A float or a string is the wrong type, even 3.0, whereas
  // an integer just outside the range, one past either end of i32, is an invalid value.
  const IntCase days[] = {
      {"3.0", "invalid type: floating point `3.0`, expected i32"},
      {"2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {R"("3")", R"(invalid type: string "3", expected i32)"},
  };
  for (const auto& c : days) EXPECT_EQ(reason<std::int32_t>(c.json), c.reason);
  // The lower bound itself is allowed; it comes one step after the refused -2147483649.
  EXPECT_EQ(*read_text<std::int32_t>("-2147483648"), std::numeric_limits<std::int32_t>::min());

  // For an unsigned target a negative integer counts as an invalid value, not an invalid type,
  // because it is still an integer.
  const IntCase bytes[] = {
      {"256", "invalid value: integer `256`, expected u8"},
      {"-1", "invalid value: integer `-1`, expected u8"},
      {"2.5", "invalid type: floating point `2.5`, expected u8"},
      {"4.0", "invalid type: floating point `4.0`, expected u8"},
  };
  for (const auto& c : bytes) EXPECT_EQ(reason<std::uint8_t>(c.json), c.reason);
  EXPECT_EQ(*read_text<std::uint8_t>("255"), 255);
  // This is 2^63, one above the i64 maximum. It still fits an unsigned 64-bit integer, so the
  // reason can quote it digit for digit.
  EXPECT_EQ(reason<std::int64_t>("9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(reason<std::vector<std::string>>(R"(["a",1])"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(reason<std::vector<std::string>>(R"("a")"), R"(invalid type: string "a", expected a sequence)");
  EXPECT_EQ(*read_text<std::vector<std::string>>(R"(["a","a"])"), (std::vector<std::string>{"a", "a"}));
}

TEST(JsonRead, MillisecondsTruncateAndSaturate) {
  struct Case {
    double value;
    std::int64_t ms;
  };
  // Covers both sides of each bound: 2^63 is the first value that saturates upwards, while -2^63
  // is still exact. The pair 2.7 and -2.7 shows truncation toward zero, since rounding down would
  // give -3 for the second. The last value is an ordinary millisecond time, which a double holds
  // exactly.
  const Case cases[] = {
      {1e19, std::numeric_limits<std::int64_t>::max()},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {9223372036854775808.0, std::numeric_limits<std::int64_t>::max()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
      {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
      {2.7, 2},
      {-2.7, -2},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1734000000123.0, 1734000000123},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating_ms(c.value), c.ms) << c.value;
}

TEST(JsonRead, UnitEnumerations) {
  using vindrel_core::tasks::TaskStatus;
  EXPECT_EQ(*read_text<TaskStatus>(R"("doing")"), TaskStatus::Doing);
  // The map form means the same as the plain string, provided that its value is null.
  EXPECT_EQ(*read_text<TaskStatus>(R"({"doing":null})"), TaskStatus::Doing);
  struct Case {
    const char* json;
    const char* reason;
  };
  // The rows follow the checks in read_unit_variant. A map with two keys or none fails on its size
  // before any name is looked up, so {"done":null,"open":null} is refused although both names
  // exist. With one key the name is right but the 1 is not null, hence "expected unit". "Doing"
  // shows that case counts.
  const Case status[] = {
      {R"("Doing")", "unknown variant `Doing`, expected one of `open`, `doing`, `done`"},
      {R"({"done":1})", "invalid type: integer `1`, expected unit"},
      {R"({"done":null,"open":null})", "invalid value: map, expected map with a single key"},
      {"{}", "invalid value: map, expected map with a single key"},
      {"1", "invalid type: integer `1`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
  };
  for (const auto& c : status) EXPECT_EQ(reason<TaskStatus>(c.json), c.reason) << c.json;
  EXPECT_EQ(reason<vindrel_core::task_sort::TaskSort>(R"("priority")"),
            "unknown variant `priority`, expected one of `manual`, `importance`, `due`, `title`, `created`");
  EXPECT_EQ(reason<vindrel_core::attachments::AttachmentKind>(R"("Sketch")"),
            "unknown variant `Sketch`, expected one of `sketch`, `run`, `note`");
  EXPECT_EQ(*read_text<vindrel_core::attachments::AttachmentKind>(R"({"note":null})"),
            vindrel_core::attachments::AttachmentKind::Note);
  // Lists of one and two names have their own wording, which the longer enumerations above do not
  // reach, so variant_list is called directly.
  const std::string_view two[] = {"comma", "semicolon"};
  const std::string_view one[] = {"only"};
  EXPECT_EQ(variant_list(two), "`comma` or `semicolon`");
  EXPECT_EQ(variant_list(one), "`only`");
}

TEST(JsonRead, ScheduleIsInternallyTagged) {
  EXPECT_EQ(*read_text<Schedule>(R"({"kind":"none"})"), Schedule(Schedule::None{}));
  // A variant without content ignores leftover keys: `end_at` is dropped, not refused.
  EXPECT_EQ(*read_text<Schedule>(R"({"kind":"none","end_at":5})"), Schedule(Schedule::None{}));
  // The tag may come after the content, so the reader cannot depend on `kind` being the first key.
  EXPECT_EQ(*read_text<Schedule>(R"({"end_at":2,"kind":"interval","start_at":1})"),
            Schedule(Schedule::Interval{1, 2}));
  // In the array form the tag is the first element and the variant's fields follow in order.
  EXPECT_EQ(*read_text<Schedule>(R"(["allDay","2024-01-01","2024-01-02"])"),
            Schedule(Schedule::AllDay{"2024-01-01", "2024-01-02"}));
  // Dates are checked by the core, not by the reader.
  EXPECT_EQ(*read_text<Schedule>(R"({"kind":"allDayDeadline","end_date":"soon"})"),
            Schedule(Schedule::AllDayDeadline{"soon"}));

  struct Case {
    const char* json;
    const char* reason;
  };
  // Lengths in the array form leave out the tag: ["interval",1] is reported as length 1, and
  // ["deadline"] as length 0. Too few and too many elements have different endings, "struct
  // variant ..." against "in sequence". An empty array has no tag at all and so reports the
  // missing `kind`. Keys are matched exactly, which is why `startAt` leaves `start_at` missing,
  // and repeated keys are refused instead of the last one winning.
  const Case cases[] = {
      {R"({"kind":"interval","startAt":1,"endAt":2})", "missing field `start_at`"},
      {R"({"kind":"interval","end_at":2})", "missing field `start_at`"},
      {R"({"kind":"allDay"})", "missing field `start_date`"},
      {R"({"kind":"deadline","end_at":900.5})", "invalid type: floating point `900.5`, expected i64"},
      {R"({"kind":"deadline","end_at":900.0})", "invalid type: floating point `900.0`, expected i64"},
      {R"({"kind":"deadline","end_at":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"kind":"deadline","end_at":"9"})", R"(invalid type: string "9", expected i64)"},
      {R"({"kind":"allDayDeadline","end_date":1})", "invalid type: integer `1`, expected a string"},
      {R"({"kind":"Deadline","end_at":1})",
       "unknown variant `Deadline`, expected one of `none`, `deadline`, `interval`, `allDayDeadline`, `allDay`"},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"end_at":1})", "missing field `kind`"},
      {R"({"kind":"deadline","kind":"none"})", "duplicate field `kind`"},
      {R"({"kind":"deadline","end_at":1,"end_at":2})", "duplicate field `end_at`"},
      {"[]", "missing field `kind`"},
      {R"(["deadline"])", "invalid length 0, expected struct variant Schedule::Deadline with 1 element"},
      {R"(["interval",1])", "invalid length 1, expected struct variant Schedule::Interval with 2 elements"},
      {R"(["deadline",1,2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["allDay","a","b","c"])", "invalid length 3, expected 2 elements in sequence"},
      {"null", "invalid type: null, expected internally tagged enum Schedule"},
      {R"("none")", R"(invalid type: string "none", expected internally tagged enum Schedule)"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason<Schedule>(c.json), c.reason) << c.json;
  // Optional: null reads as no schedule.
  EXPECT_EQ(*read_text<std::optional<Schedule>>("null"), std::nullopt);
}

TEST(JsonRead, PositionIsAdjacentlyTagged) {
  struct Ok {
    const char* json;
    Position position;
  };
  // Here the content sits under its own key, `id`. For `first` and `last` it may be absent or
  // null, and unrelated keys such as `x` are skipped. The tag itself may be a single-key map, as
  // in {"after":null}.
  const Ok ok[] = {
      {R"({"kind":"last"})", Position::last()},
      {R"({"kind":"last","id":null})", Position::last()},
      {R"({"kind":"first","x":1})", Position::first()},
      {R"({"id":"s","kind":"before"})", Position::before("s")},
      {R"({"kind":{"after":null},"id":"s"})", Position::after("s")},
      {R"(["after","s"])", Position::after("s")},
      {R"(["first",null])", Position::first()},
  };
  for (const auto& c : ok) EXPECT_EQ(*read_text<Position>(c.json), c.position) << c.json;

  struct Case {
    const char* json;
    const char* reason;
  };
  // The array form is stricter than the object form: {"kind":"last"} is enough, but ["last"] is
  // refused with length 1, because the array needs the content element even when it is null.
  // Content other than null on `first` or `last` is refused with the variant named, and a fourth
  // way of failing, a third element, asks for fewer elements.
  const Case cases[] = {
      {R"({"kind":"before"})", "missing field `id`"},
      {R"({"kind":"after","id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"kind":"first","id":"x"})", R"(invalid type: string "x", expected unit variant Position::First)"},
      {R"({"kind":"last","id":1})", "invalid type: integer `1`, expected unit variant Position::Last"},
      {R"({"kind":"top"})", "unknown variant `top`, expected one of `first`, `last`, `before`, `after`"},
      {R"({"id":"s"})", "missing field `kind`"},
      {R"({"kind":"last","kind":"first"})", "duplicate field `kind`"},
      {R"("last")", R"(invalid type: string "last", expected adjacently tagged enum Position)"},
      {"[]", "invalid length 0, expected adjacently tagged enum Position"},
      {R"(["last"])", "invalid length 1, expected adjacently tagged enum Position"},
      {"[1]", "invalid type: integer `1`, expected variant identifier"},
      {R"(["before","a","b"])", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason<Position>(c.json), c.reason) << c.json;
}

TEST(JsonRead, OccurrencePatchDefaultsAndRefusesDuplicates) {
  using vindrel_core::recurrence::OccurrencePatch;
  struct Ok {
    const char* json;
    OccurrencePatch patch;
  };
  // Nothing is required in this patch: absent fields and nulls both leave the member empty, and a
  // short array fills only the leading members. Keys are camel case, so `start_at` is an unknown
  // key and is skipped, giving an empty patch rather than an error.
  const Ok ok[] = {
      {R"({"title":"X"})", {"X", {}, {}, {}, {}}},
      {R"({"title":null,"startAt":null})", {}},
      {R"({"start_at":5})", {}},
      {R"(["X"])", {"X", {}, {}, {}, {}}},
      {R"([null,1,2,"a","b"])", {{}, 1, 2, "a", "b"}},
      {R"({"endAt":-4,"endDate":"2024-01-01"})", {{}, {}, -4, {}, "2024-01-01"}},
  };
  for (const auto& c : ok) EXPECT_EQ(*read_text<OccurrencePatch>(c.json), c.patch) << c.json;

  struct Case {
    const char* json;
    const char* reason;
  };
  // Leniency ends at the values: a present field of the wrong type is refused, a repeated key is
  // too, and an array may be shorter than the five fields but not longer.
  const Case cases[] = {
      {R"({"startAt":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"startAt":"1"})", R"(invalid type: string "1", expected i64)"},
      {R"({"title":1})", "invalid type: integer `1`, expected a string"},
      {R"({"title":"a","title":"b"})", "duplicate field `title`"},
      {"[null,null,null,null,null,null]", "invalid length 6, expected fewer elements in array"},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {R"("x")", R"(invalid type: string "x", expected struct OccurrencePatch)"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason<OccurrencePatch>(c.json), c.reason) << c.json;
}

TEST(JsonRead, NewTaskInputFieldsAndForms) {
  using commands::NewTaskInput;
  // Mixes the ways a field can be given: plain values, a nested schedule and position, an explicit
  // null for `folderId`, and an unknown key with an array value that must be skipped whole.
  auto input = read_text<NewTaskInput>(
      R"({"title":"A","schedule":{"kind":"deadline","end_at":1},"importance":3,"position":{"kind":"first"},)"
      R"("showInTasks":false,"folderId":null,"unknown":[1,2]})");
  // A fatal assertion, because the lines below dereference the result and would have nothing to
  // read after a refusal.
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(input->title, "A");
  EXPECT_EQ(input->schedule, Schedule(Schedule::Deadline{1}));
  EXPECT_EQ(input->importance, 3);
  EXPECT_EQ(input->position, Position::first());
  EXPECT_EQ(input->show_in_tasks, false);
  // Left out of the text, so it stays unset, which differs from the false given for `showInTasks`.
  // An absent key and the null of `folderId` both end as nullopt.
  EXPECT_EQ(input->show_in_calendar, std::nullopt);
  EXPECT_EQ(input->folder_id, std::nullopt);

  struct Case {
    const char* json;
    const char* reason;
  };
  // {"importance":300} also lacks the title, yet the range is reported: values are read as their
  // keys are met, and missing fields are looked for afterwards. Unlike the occurrence patch, a
  // short array is refused here, since ["a"] has 1 of the 11 elements.
  const Case cases[] = {
      {R"({"description":"x"})", "missing field `title`"},
      {R"({"importance":300})", "invalid value: integer `300`, expected u8"},
      {R"({"title":"a","title":"b"})", "duplicate field `title`"},
      {R"(["a"])", "invalid length 1, expected struct NewTaskInput with 11 elements"},
      {"7", "invalid type: integer `7`, expected struct NewTaskInput"},
      {R"({"title":"a","position":"last"})", R"(invalid type: string "last", expected adjacently tagged enum Position)"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason<NewTaskInput>(c.json), c.reason) << c.json;
}

// A NUL inside a string would be cut off by the C strings below the commands; every
// place a string is read refuses it in the same words.
TEST(JsonRead, StringsWithNulAreRefusedEverywhere) {
  using commands::NewTaskInput;
  using vindrel_core::recurrence::OccurrencePatch;
  // In this raw string the \0 is a backslash and a zero, the escaped form in which the reason
  // shows the character, not a NUL in the expected text.
  const std::string refusal = R"(invalid value: string "a\0b", expected a string without NUL characters)";
  EXPECT_EQ(reason<std::string>(R"("a\u0000b")"), refusal);
  EXPECT_EQ(reason<std::vector<std::string>>(R"(["ok","a\u0000b"])"), refusal);
  EXPECT_EQ(reason<std::optional<std::string>>(R"("a\u0000b")"), refusal);
  EXPECT_EQ(reason<Position>(R"({"kind":"after","id":"a\u0000b"})"), refusal);
  EXPECT_EQ(reason<Position>(R"(["before","a\u0000b"])"), refusal);
  EXPECT_EQ(reason<OccurrencePatch>(R"({"title":"a\u0000b"})"), refusal);
  EXPECT_EQ(reason<NewTaskInput>(R"({"title":"a\u0000b"})"), refusal);
  EXPECT_EQ(reason<std::string>(R"("\u0000")"), R"(invalid value: string "\0", expected a string without NUL characters)");
  // Other control characters are text like any other.
  EXPECT_EQ(*read_text<std::string>(R"("a\u0001\n")"), "a\x01\n");
}

}  // namespace
}  // namespace quembly_lib::json
