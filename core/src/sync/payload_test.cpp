/*
 * Runs the sync record's writer and reader against hand-spelled MessagePack bytes. Small byte
 * helpers assemble the expected or hostile input, and parameter tables feed it to three
 * value-parameterized tests. Encoding cases go both ways: a payload must pack to exact bytes, and
 * those packed bytes must read back as the same payload. Reading cases go one way, from bytes in
 * forms the writer may not use to a payload. Refusal cases replace or add pieces of a valid
 * record, or cut it short, and expect one fixed error. No test changes shared state, so their
 * order does not matter.
 */
#include "sync/payload.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

namespace vindrel_core::sync {
namespace {

// "85 a6 73" -> {0x85, 0xa6, 0x73}; spaces are for reading only.
Bytes hex(std::string_view text) {
  // The text must hold whole pairs of lower-case digits, with spaces only between pairs: a pair is
  // read as text[i] and text[i + 1] without a check. For "a6" the digits are 10 and 6, so the byte
  // is 10 * 16 + 6 = 166.
  Bytes out;
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    out.push_back(static_cast<std::uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
    // Steps over the pair's second digit; the loop's own increment then leaves the pair.
    ++i;
  }
  return out;
}

// Copies the bytes as they are, with no MessagePack header, so the caller writes the header first,
// as in hex("d9 20") followed by 32 bytes.
Bytes raw(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Joins the parts in order and adds nothing between them. Headers and counts are the caller's job,
// which is what lets a case declare a length that does not match its content.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Gives an empty result for zero times. It stands for the elements after an array header, or for
// nested map openings when the part is one such opening.
Bytes repeat(const Bytes& part, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A fixstr, as a hand-made input writes its short texts.
Bytes str(std::string_view text) { return cat({{static_cast<std::uint8_t>(0xa0 | text.size())}, raw(text)}); }

// The cast wraps at 256, so 255 bytes end in fe, 256 bytes hold each byte value once, and 300
// bytes start again from 00 and end in 2b.
Bytes counting_bytes(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

// Reinterprets the bits instead of converting the number: real_of_bits(1) is the smallest
// subnormal, not 1.0. This is how the cases get NaNs with a chosen payload and sign.
double real_of_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// Reals compare by their bits, so NaN payloads and signed zeros count.
bool same_cell(const Cell& a, const Cell& b) {
  // With plain == a NaN would differ from itself, and -0.0 would equal 0.0, so a correct NaN would
  // fail and a lost sign would pass.
  if (std::holds_alternative<double>(a) && std::holds_alternative<double>(b)) {
    return std::bit_cast<std::uint64_t>(std::get<double>(a)) == std::bit_cast<std::uint64_t>(std::get<double>(b));
  }
  // Variant equality compares the alternative first, so Int 1 and Real 1.0 are different cells, as
  // are an empty text and an empty blob.
  return a == b;
}

// Columns are compared by position, so their order and repeated names count; clocks are compared
// as a map. It returns void because the fatal ASSERT macros need that.
void expect_same_payload(const Payload& got, const Payload& want) {
  EXPECT_EQ(got.schema, want.schema);
  EXPECT_EQ(got.table, want.table);
  EXPECT_EQ(got.pk, want.pk);
  // Fatal, unlike the checks around it: the loop indexes both vectors by the wanted size and would
  // run past a shorter result. It leaves only this helper, and the clocks are then not compared.
  ASSERT_EQ(got.columns.size(), want.columns.size());
  for (std::size_t i = 0; i < want.columns.size(); ++i) {
    EXPECT_EQ(got.columns[i].first, want.columns[i].first) << "column " << i;
    EXPECT_TRUE(same_cell(got.columns[i].second, want.columns[i].second)) << "column " << i;
  }
  EXPECT_EQ(got.clocks, want.clocks);
}

// Each key is a length byte and then the name, for example a6 and the six bytes of "schema". The
// short form made by str holds at most 31 bytes, because the length shares its byte with the
// marker; 32 would give a0, the header of an empty text.
const Bytes kSchemaKey = str("schema");
const Bytes kTableKey = str("table");
const Bytes kPkKey = str("pk");
const Bytes kColumnsKey = str("columns");
const Bytes kClocksKey = str("clocks");

// ---- Writing, and reading back what was written

TEST(PackSyncRecordTest, KnownNoteRecordPacksToItsSixtyBytes) {
  // The expected bytes are written out whole, so this check does not depend on str, cat or the key
  // constants. After the columns key, 91 opens a list of one column, 92 its name and value pair,
  // and 81 a one-entry map from the variant name Text to "Hi". The closing 80 is the empty clock
  // map.
  Payload payload{11, "notes", "k1", {{"title", Cell{std::string("Hi")}}}, {}};
  auto packed = pack_sync_record(payload);
  ASSERT_TRUE(packed) << packed.error().message();
  EXPECT_EQ(*packed, hex("85 a6 73 63 68 65 6d 61 0b a5 74 61 62 6c 65 a5 6e 6f 74 65 73 a2 70 6b a2 6b 31 a7 63 6f "
                         "6c 75 6d 6e 73 91 92 a5 74 69 74 6c 65 81 a4 54 65 78 74 a2 48 69 a6 63 6c 6f 63 6b 73 80"));
}

struct EncodingCase {
  // Becomes the last part of the test's name, so it must be unique within its instantiation and
  // hold only letters, digits and underscores, as GoogleTest requires.
  const char* name;
  Payload payload;
  Bytes bytes;
};
// Failures name the case rather than dumping its bytes.
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

// {11, "t", "k", [("c", cell)], {}} around the given cell bytes.
Payload one_cell(Cell cell) { return Payload{11, "t", "k", {{"c", std::move(cell)}}, {}}; }
// The byte twin of one_cell: schema 11, table "t", key "k" and column name "c" are fixed in both,
// so a change to one must be made in the other. Only the cell's bytes vary.
Bytes one_cell_bytes(const Bytes& cell) {
  return cat({hex("85"), kSchemaKey, hex("0b"), kTableKey, str("t"), kPkKey, str("k"), kColumnsKey, hex("91 92"),
              str("c"), cell, kClocksKey, hex("80")});
}
// Takes the bytes of the cell alone; both sides get the same surrounding record here.
EncodingCase cell_case(const char* name, Cell cell, const Bytes& bytes) {
  return {name, one_cell(std::move(cell)), one_cell_bytes(bytes)};
}

// These four prefixes open a one-entry map (81) and write the variant name as its key, so the
// value's bytes must follow at once. Null has no prefix because the writer puts its bare name with
// no map and no value.
const Bytes kInt = hex("81 a3 49 6e 74");
const Bytes kReal = hex("81 a4 52 65 61 6c");
const Bytes kText = hex("81 a4 54 65 78 74");
const Bytes kBlob = hex("81 a4 42 6c 6f 62");

// {schema, "t", "k", columns, clocks} with its bytes.
EncodingCase payload_case(const char* name, std::uint32_t schema, std::vector<Column> columns,
                          std::map<std::string, std::string> clocks, const Bytes& schema_bytes,
                          const Bytes& columns_bytes, const Bytes& clocks_bytes) {
  // Here the columns and clocks bytes must bring their own array or map header, since the headers
  // are part of what these cases check. Table and key are fixed to "t" and "k" on both sides.
  return {name, Payload{schema, "t", "k", std::move(columns), std::move(clocks)},
          cat({hex("85"), kSchemaKey, schema_bytes, kTableKey, str("t"), kPkKey, str("k"), kColumnsKey, columns_bytes,
               kClocksKey, clocks_bytes})};
}

// The eight bytes of one element made by null_columns: the pair header, the name "a" and the bare
// name Null. The two must stay in step.
const Bytes kNullColumnA = cat({hex("92"), str("a"), hex("a4 4e 75 6c 6c")});

// All n columns share one name, which is allowed because columns are a list and repeats are kept.
std::vector<Column> null_columns(std::size_t n) { return std::vector<Column>(n, Column{"a", Cell{Null{}}}); }
// Names run from "a" upwards, one letter each, so 16 clocks end at "p". They must stay distinct,
// because a repeated name would overwrite an entry and leave the map smaller than n.
std::map<std::string, std::string> numbered_clocks(std::size_t n) {
  std::map<std::string, std::string> clocks;
  for (std::size_t i = 0; i < n; ++i) clocks[std::string(1, static_cast<char>('a' + i))] = "x";
  return clocks;
}
// Writes the entries only, without the map header, in the same ascending order as the map's keys.
// For n = 2 the result is a1 61 a1 78 a1 62 a1 78.
Bytes numbered_clock_bytes(std::size_t n) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) out = cat({out, str(std::string(1, static_cast<char>('a' + i))), str("x")});
  return out;
}

// Adds nothing of its own; it ties EncodingCase to the test below, which runs once for each case
// of both instantiations that follow.
class EncodingTest : public ::testing::TestWithParam<EncodingCase> {};

// Reading starts from the bytes just packed, not from the expected ones. If the byte comparison
// fails, the round trip still runs and shows whether the writer and reader at least agree with
// each other.
TEST_P(EncodingTest, PacksToExactBytesAndReadsBack) {
  const auto& c = GetParam();
  auto packed = pack_sync_record(c.payload);
  // Must stop the test here, since the lines below dereference the result and an error holds no
  // value.
  ASSERT_TRUE(packed) << packed.error().message();
  EXPECT_EQ(*packed, c.bytes);
  auto read = decode_sync_payload(*packed);
  ASSERT_TRUE(read) << read.error().message();
  expect_same_payload(*read, c.payload);
}

// The limits come from numeric_limits because the smallest value has no plain literal: the minus
// sign would apply to 9223372036854775808, which does not fit in 64 signed bits.
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// Most cases sit on both sides of a point where the shortest form changes. Non-negative integers
// take the unsigned forms, so 128 is cc 80, while negatives take the signed ones: -33 is d0 df,
// since 256 - 33 = 223 = df. Reals stay eight bytes wide even for 2.0, so a whole number is not
// turned into an integer. Text length counts bytes, not letters: the six Cyrillic letters give ac,
// length 12. Blobs have no one-byte header form, so an empty one is c4 00.
INSTANTIATE_TEST_SUITE_P(
    Cells, EncodingTest,
    ::testing::Values(
        cell_case("NullIsItsBareName", Null{}, hex("a4 4e 75 6c 6c")),
        cell_case("IntZero", std::int64_t{0}, cat({kInt, hex("00")})),
        cell_case("Int127", std::int64_t{127}, cat({kInt, hex("7f")})),
        cell_case("Int128", std::int64_t{128}, cat({kInt, hex("cc 80")})),
        cell_case("Int255", std::int64_t{255}, cat({kInt, hex("cc ff")})),
        cell_case("Int256", std::int64_t{256}, cat({kInt, hex("cd 01 00")})),
        cell_case("Int65535", std::int64_t{65535}, cat({kInt, hex("cd ff ff")})),
        cell_case("Int65536", std::int64_t{65536}, cat({kInt, hex("ce 00 01 00 00")})),
        cell_case("IntLargest32Bit", std::int64_t{4294967295}, cat({kInt, hex("ce ff ff ff ff")})),
        cell_case("IntAbove32Bit", std::int64_t{4294967296}, cat({kInt, hex("cf 00 00 00 01 00 00 00 00")})),
        cell_case("IntLargest", kI64Max, cat({kInt, hex("cf 7f ff ff ff ff ff ff ff")})),
        cell_case("IntMinus1", std::int64_t{-1}, cat({kInt, hex("ff")})),
        cell_case("IntMinus32", std::int64_t{-32}, cat({kInt, hex("e0")})),
        cell_case("IntMinus33", std::int64_t{-33}, cat({kInt, hex("d0 df")})),
        cell_case("IntMinus128", std::int64_t{-128}, cat({kInt, hex("d0 80")})),
        cell_case("IntMinus129", std::int64_t{-129}, cat({kInt, hex("d1 ff 7f")})),
        cell_case("IntMinus32768", std::int64_t{-32768}, cat({kInt, hex("d1 80 00")})),
        cell_case("IntMinus32769", std::int64_t{-32769}, cat({kInt, hex("d2 ff ff 7f ff")})),
        cell_case("IntSmallest32Bit", std::int64_t{-2147483648}, cat({kInt, hex("d2 80 00 00 00")})),
        cell_case("IntBelow32Bit", std::int64_t{-2147483649}, cat({kInt, hex("d3 ff ff ff ff 7f ff ff ff")})),
        cell_case("IntSmallest", kI64Min, cat({kInt, hex("d3 80 00 00 00 00 00 00 00")})),
        cell_case("RealOneAndAHalf", 1.5, cat({kReal, hex("cb 3f f8 00 00 00 00 00 00")})),
        cell_case("RealWholeNumberStaysFloat64", 2.0, cat({kReal, hex("cb 40 00 00 00 00 00 00 00")})),
        cell_case("RealPositiveInfinity", std::numeric_limits<double>::infinity(),
                  cat({kReal, hex("cb 7f f0 00 00 00 00 00 00")})),
        cell_case("RealNegativeInfinity", -std::numeric_limits<double>::infinity(),
                  cat({kReal, hex("cb ff f0 00 00 00 00 00 00")})),
        cell_case("RealNegativeZero", -0.0, cat({kReal, hex("cb 80 00 00 00 00 00 00 00")})),
        cell_case("RealNaNKeepsItsPayload", real_of_bits(0x7ff8000000000123),
                  cat({kReal, hex("cb 7f f8 00 00 00 00 01 23")})),
        cell_case("RealNegativeSignallingNaN", real_of_bits(0xfff0000000000001),
                  cat({kReal, hex("cb ff f0 00 00 00 00 00 01")})),
        cell_case("RealSmallestSubnormal", real_of_bits(1), cat({kReal, hex("cb 00 00 00 00 00 00 00 01")})),
        cell_case("TextEmpty", std::string(), cat({kText, hex("a0")})),
        cell_case("TextCyrillic", std::string("Привет"), cat({kText, hex("ac"), raw("Привет")})),
        cell_case("Text31Bytes", std::string(31, 'x'), cat({kText, hex("bf"), raw(std::string(31, 'x'))})),
        cell_case("Text32Bytes", std::string(32, 'x'), cat({kText, hex("d9 20"), raw(std::string(32, 'x'))})),
        cell_case("Text255Bytes", std::string(255, 'x'), cat({kText, hex("d9 ff"), raw(std::string(255, 'x'))})),
        cell_case("Text256Bytes", std::string(256, 'x'), cat({kText, hex("da 01 00"), raw(std::string(256, 'x'))})),
        cell_case("Text65535Bytes", std::string(65535, 'x'),
                  cat({kText, hex("da ff ff"), raw(std::string(65535, 'x'))})),
        cell_case("Text65536Bytes", std::string(65536, 'x'),
                  cat({kText, hex("db 00 01 00 00"), raw(std::string(65536, 'x'))})),
        cell_case("BlobEmpty", Bytes{}, cat({kBlob, hex("c4 00")})),
        cell_case("Blob255Bytes", counting_bytes(255), cat({kBlob, hex("c4 ff"), counting_bytes(255)})),
        cell_case("BlobEveryByteValue", counting_bytes(256), cat({kBlob, hex("c5 01 00"), counting_bytes(256)})),
        cell_case("Blob300Bytes", counting_bytes(300), cat({kBlob, hex("c5 01 2c"), counting_bytes(300)})),
        cell_case("Blob65536Bytes", counting_bytes(65536),
                  cat({kBlob, hex("c6 00 01 00 00"), counting_bytes(65536)}))),
    [](const auto& info) { return std::string(info.param.name); });

// A count of 15 still fits in the header byte (9f, 8f), while 16 needs a two-byte count (dc 00 10,
// de 00 10). In the ordering case the columns keep the given order, with "title" twice, but the
// clocks come out as "Color", "color", "title", because C is 43 and c is 63. Schema numbers shrink
// to the shortest form just as integer cells do.
INSTANTIATE_TEST_SUITE_P(
    Payloads, EncodingTest,
    ::testing::Values(
        payload_case("EmptyColumnsAndClocks", 11, {}, {}, hex("0b"), hex("90"), hex("80")),
        payload_case("ClocksInByteOrderColumnsAsGiven", 11,
                     {{"title", Cell{Null{}}}, {"Color", Cell{std::int64_t{1}}}, {"title", Cell{std::int64_t{2}}}},
                     {{"title", "3"}, {"color", "2"}, {"Color", "1"}}, hex("0b"),
                     cat({hex("93 92"), str("title"), hex("a4 4e 75 6c 6c 92"), str("Color"), kInt, hex("01 92"),
                          str("title"), kInt, hex("02")}),
                     cat({hex("83"), str("Color"), str("1"), str("color"), str("2"), str("title"), str("3")})),
        payload_case("FifteenColumns", 11, null_columns(15), {}, hex("0b"), cat({hex("9f"), repeat(kNullColumnA, 15)}),
                     hex("80")),
        payload_case("SixteenColumns", 11, null_columns(16), {}, hex("0b"),
                     cat({hex("dc 00 10"), repeat(kNullColumnA, 16)}), hex("80")),
        payload_case("FifteenClocks", 11, {}, numbered_clocks(15), hex("0b"), hex("90"),
                     cat({hex("8f"), numbered_clock_bytes(15)})),
        payload_case("SixteenClocks", 11, {}, numbered_clocks(16), hex("0b"), hex("90"),
                     cat({hex("de 00 10"), numbered_clock_bytes(16)})),
        payload_case("SchemaZero", 0, {}, {}, hex("00"), hex("90"), hex("80")),
        payload_case("Schema127", 127, {}, {}, hex("7f"), hex("90"), hex("80")),
        payload_case("Schema128", 128, {}, {}, hex("cc 80"), hex("90"), hex("80")),
        payload_case("Schema65535", 65535, {}, {}, hex("cd ff ff"), hex("90"), hex("80")),
        payload_case("Schema65536", 65536, {}, {}, hex("ce 00 01 00 00"), hex("90"), hex("80")),
        payload_case("SchemaLargest", 4294967295, {}, {}, hex("ce ff ff ff ff"), hex("90"), hex("80"))),
    [](const auto& info) { return std::string(info.param.name); });

// The table and key go through the same length steps as text cells: 32 bytes take d9 20, and 256
// bytes take da 01 00.
TEST(PackSyncRecordTest, LongTableAndKeyTextsTakeWiderStrForms) {
  Payload payload{11, std::string(32, 't'), std::string(256, 'k'), {}, {}};
  auto packed = pack_sync_record(payload);
  ASSERT_TRUE(packed) << packed.error().message();
  EXPECT_EQ(*packed, cat({hex("85"), kSchemaKey, hex("0b"), kTableKey, hex("d9 20"), raw(std::string(32, 't')), kPkKey,
                          hex("da 01 00"), raw(std::string(256, 'k')), kColumnsKey, hex("90"), kClocksKey, hex("80")}));
}

// ---- Reading what other writers may send

// The five fields of {11, "notes", "k1", columns, clocks} as separate pieces, so each
// case below changes one of them and nothing else.
struct Pieces {
  // Each piece is a field's whole encoded value, without its key. The defaults together must stay
  // a valid record, because the refusal cases rely on the changed piece being the only reason to
  // refuse.
  Bytes schema = hex("0b");
  Bytes table = str("notes");
  Bytes pk = str("k1");
  Bytes columns = hex("90");
  Bytes clocks = hex("80");
};

// extra_count is the number of added key and value pairs, not of byte pieces: "x", 01, "x", 02 is
// four pieces but a count of 2, giving the header 87. Nothing checks it against the entries, and
// one refusal case passes 1 with no entries on purpose. Above 10 the header byte would no longer
// be a short map header.
Bytes map_form(const Pieces& p, std::initializer_list<Bytes> extra_entries = {}, std::uint8_t extra_count = 0) {
  Bytes out = cat({{static_cast<std::uint8_t>(0x85 + extra_count)}, kSchemaKey, p.schema, kTableKey, p.table, kPkKey, p.pk,
                   kColumnsKey, p.columns, kClocksKey, p.clocks});
  for (const Bytes& entry : extra_entries) out = cat({out, entry});
  return out;
}
// Without keys a field is known only by its place, so the order must be schema, table, pk,
// columns, clocks, the same order the numeric keys 0 to 4 follow.
Bytes array_form(const Pieces& p) { return cat({hex("95"), p.schema, p.table, p.pk, p.columns, p.clocks}); }

// Each of these starts from the valid defaults and replaces one piece. The bytes go in unchecked
// and must include the value's own header, unless a broken header is the point of the case.
Pieces with_schema(Bytes b) { Pieces p; p.schema = std::move(b); return p; }
Pieces with_table(Bytes b) { Pieces p; p.table = std::move(b); return p; }
Pieces with_pk(Bytes b) { Pieces p; p.pk = std::move(b); return p; }
Pieces with_columns(Bytes b) { Pieces p; p.columns = std::move(b); return p; }
Pieces with_clocks(Bytes b) { Pieces p; p.clocks = std::move(b); return p; }
// One column named "c" holding the given cell bytes.
Pieces with_cell(const Bytes& cell) { return with_columns(cat({hex("91 92"), str("c"), cell})); }

// The payload that the default Pieces encode; a change to either must be made in both, or the
// accepting cases compare against the wrong record.
Payload base_payload() { return Payload{11, "notes", "k1", {}, {}}; }
Payload base_with(std::uint32_t schema) { Payload p = base_payload(); p.schema = schema; return p; }
Payload base_with_columns(std::vector<Column> columns) { Payload p = base_payload(); p.columns = std::move(columns); return p; }
// Pairs with with_cell: both name the single column "c".
Payload base_with_cell(Cell cell) { return base_with_columns({{"c", std::move(cell)}}); }
Payload base_with_clock(std::string name, std::string clock) {
  Payload p = base_payload();
  p.clocks.emplace(std::move(name), std::move(clock));
  return p;
}

// n arrays, each the only element of the one around it.
Bytes nested_arrays(std::size_t n) { return cat({Bytes(n - 1, 0x91), hex("90")}); }

struct ReadCase {
  const char* name;
  // Need not be what the writer would produce, so unlike EncodingCase it is only read, never
  // compared with packed output.
  Bytes input;
  Payload payload;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class DecodeAcceptsTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DecodeAcceptsTest, ReadsThePayload) {
  const auto& c = GetParam();
  auto read = decode_sync_payload(c.input);
  ASSERT_TRUE(read) << read.error().message();
  expect_same_payload(*read, c.payload);
}

// The keys may be names, bin names or the indexes 0 to 4; index 5 and unknown names are skipped
// with their values, even when repeated. The nesting case holds 1,023 arrays inside the payload's
// own map, which makes exactly 1,024 levels. The extra-key case mixes nil, float, bool, extension
// and bin values, so skipping must measure each kind correctly to find the next key. Repeats
// differ by field: the last clock wins, but both columns stay.
INSTANTIATE_TEST_SUITE_P(
    Forms, DecodeAcceptsTest,
    ::testing::Values(
        ReadCase{"MapForm", map_form({}), base_payload()},
        ReadCase{"ArrayFormReadsAsTheMapForm", array_form({}), base_payload()},
        ReadCase{"KeysInAnyOrder",
                 cat({hex("85"), kClocksKey, hex("80"), kPkKey, str("k1"), kColumnsKey, hex("90"), kTableKey,
                      str("notes"), kSchemaKey, hex("0b")}),
                 base_payload()},
        ReadCase{"KeysAsFieldIndexes", cat({hex("85 00 0b 01"), str("notes"), hex("02"), str("k1"), hex("03 90 04 80")}),
                 base_payload()},
        ReadCase{"KeysAsBin",
                 cat({hex("85 c4 06"), raw("schema"), hex("0b c4 05"), raw("table"), str("notes"), hex("c4 02"), raw("pk"),
                      str("k1"), hex("c4 07"), raw("columns"), hex("90 c4 06"), raw("clocks"), hex("80")}),
                 base_payload()},
        ReadCase{"ExtraKeySkippedWhateverItHolds",
                 map_form({}, {str("extra"), hex("82 a1 61 96 01 c0 cb 3f f8 00 00 00 00 00 00 c3 d4 01 02 c4 01 ff"),
                               hex("a1 62 c7 02 05 aa bb")},
                          1),
                 base_payload()},
        ReadCase{"FieldIndexFiveSkipped", map_form({}, {hex("05 c0")}, 1), base_payload()},
        ReadCase{"UnknownKeyRepeated", map_form({}, {str("x"), hex("01"), str("x"), hex("02")}, 2), base_payload()},
        ReadCase{"SkippedNestingAtTheLimit", map_form({}, {str("extra"), nested_arrays(1023)}, 1), base_payload()},
        ReadCase{"TrailingBytesIgnored", cat({map_form({}), hex("c1 ff 00")}), base_payload()},
        ReadCase{"SchemaAsUint64", map_form(with_schema(hex("cf 00 00 00 00 00 00 00 0b"))), base_payload()},
        ReadCase{"SchemaAsSignedMarker", map_form(with_schema(hex("d0 0b"))), base_payload()},
        ReadCase{"SchemaLargest", map_form(with_schema(hex("ce ff ff ff ff"))), base_with(4294967295)},
        ReadCase{"SchemaNewerThanThisVersion", map_form(with_schema(hex("0c"))), base_with(12)},
        ReadCase{"TableAsUtf8Bin", map_form(with_table(cat({hex("c4 05"), raw("notes")}))), base_payload()},
        ReadCase{"RepeatedClockKeepsTheLast", map_form(with_clocks(cat({hex("82"), str("a"), str("1"), str("a"), str("2")}))),
                 base_with_clock("a", "2")},
        ReadCase{"RepeatedColumnNamesKept",
                 map_form(with_columns(cat({hex("92 92"), str("a"), hex("a4 4e 75 6c 6c 92"), str("a"), kInt, hex("01")}))),
                 base_with_columns({{"a", Cell{Null{}}}, {"a", Cell{std::int64_t{1}}}})}),
    [](const auto& info) { return std::string(info.param.name); });

// A variant may be named by its index, so 81 01 05 is Int 5, and a bare 00 is Null, which needs no
// value. Reals accept integers and 32-bit floats: d0 9c is -100 and becomes -100.0. A blob may
// come as text bytes that are not UTF-8, because the UTF-8 rule applies to text only, or as an
// array whose elements are each one byte value, here 00, 7f and ff.
INSTANTIATE_TEST_SUITE_P(
    Cells, DecodeAcceptsTest,
    ::testing::Values(
        ReadCase{"NullAsMapWithNil", map_form(with_cell(hex("81 a4 4e 75 6c 6c c0"))), base_with_cell(Null{})},
        ReadCase{"NullAsBareIndex", map_form(with_cell(hex("00"))), base_with_cell(Null{})},
        ReadCase{"VariantByIndex", map_form(with_cell(hex("81 01 05"))), base_with_cell(std::int64_t{5})},
        ReadCase{"VariantNameAsBin", map_form(with_cell(cat({hex("81 c4 03"), raw("Int"), hex("05")}))),
                 base_with_cell(std::int64_t{5})},
        ReadCase{"IntInAWiderForm", map_form(with_cell(cat({kInt, hex("d3 00 00 00 00 00 00 00 05")}))),
                 base_with_cell(std::int64_t{5})},
        ReadCase{"IntLargestAsUint64", map_form(with_cell(cat({kInt, hex("cf 7f ff ff ff ff ff ff ff")}))),
                 base_with_cell(kI64Max)},
        ReadCase{"RealFromInteger", map_form(with_cell(cat({kReal, hex("01")}))), base_with_cell(1.0)},
        ReadCase{"RealFromNegativeInteger", map_form(with_cell(cat({kReal, hex("d0 9c")}))), base_with_cell(-100.0)},
        ReadCase{"RealFromFloat32", map_form(with_cell(cat({kReal, hex("ca 3f c0 00 00")}))), base_with_cell(1.5)},
        ReadCase{"TextFromUtf8Bin", map_form(with_cell(cat({kText, hex("c4 02"), raw("hi")}))),
                 base_with_cell(std::string("hi"))},
        ReadCase{"BlobFromStr", map_form(with_cell(cat({kBlob, hex("a2 ff fe")}))), base_with_cell(Bytes{0xff, 0xfe})},
        ReadCase{"BlobFromArrayOfByteValues", map_form(with_cell(cat({kBlob, hex("93 00 7f cc ff")}))),
                 base_with_cell(Bytes{0x00, 0x7f, 0xff})},
        ReadCase{"BlobFromEmptyArray", map_form(with_cell(cat({kBlob, hex("90")}))), base_with_cell(Bytes{})}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Refusals: each input is the valid payload above with one piece changed.

struct PayloadRefusalCase {
  // States the cause for the test's name only. No expected value is stored because all refusals
  // must give the same error.
  const char* name;
  Bytes input;
};
void PrintTo(const PayloadRefusalCase& c, std::ostream* os) { *os << c.name; }

// Since the error does not tell the cause, a case proves its point only if the rest of its input
// is valid. The check is fatal first because a successful result has no error to ask for.
void expect_refused(const Bytes& input) {
  auto read = decode_sync_payload(input);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), CoreError::Kind::Account);
  EXPECT_EQ(read.error().message(), "запись с сервера не разбирается: обновите приложение");
}

class DecodeRefusesTest : public ::testing::TestWithParam<PayloadRefusalCase> {};

TEST_P(DecodeRefusesTest, GivesTheOneUnreadableRecordError) { expect_refused(GetParam().input); }

// Nesting counts the payload's own map, so 1,024 arrays or maps below it make 1,025 levels and are
// refused. A key equal to index 2 counts as a second pk even with the same value. Key d0 05 is
// refused although 05 is skipped: an index must be in an unsigned form, while the schema value may
// use a signed one. The forged count declares 4,294,967,295 columns with no bytes behind it, and
// must end as an ordinary refusal.
INSTANTIATE_TEST_SUITE_P(
    Shape, DecodeRefusesTest,
    ::testing::Values(
        PayloadRefusalCase{"EmptyInput", {}},
        PayloadRefusalCase{"TopLevelText", str("notes")},
        PayloadRefusalCase{"TopLevelNil", hex("c0")},
        PayloadRefusalCase{"TopLevelInteger", hex("0b")},
        PayloadRefusalCase{"NeverUsedByte", hex("c1")},
        PayloadRefusalCase{"ClocksMissing",
                    cat({hex("84"), kSchemaKey, hex("0b"), kTableKey, str("notes"), kPkKey, str("k1"), kColumnsKey,
                         hex("90")})},
        PayloadRefusalCase{"PkTwice", map_form({}, {kPkKey, str("k2")}, 1)},
        PayloadRefusalCase{"PkTwiceByNameAndIndex", map_form({}, {hex("02"), str("k1")}, 1)},
        PayloadRefusalCase{"ArrayFormOfFour", cat({hex("94 0b"), str("notes"), str("k1"), hex("90")})},
        PayloadRefusalCase{"ArrayFormOfSix", cat({hex("96 0b"), str("notes"), str("k1"), hex("90 80 c0")})},
        PayloadRefusalCase{"KeyNil", map_form({}, {hex("c0 c0")}, 1)},
        PayloadRefusalCase{"KeyNegativeInteger", map_form({}, {hex("ff c0")}, 1)},
        PayloadRefusalCase{"KeyIndexInSignedForm", map_form({}, {hex("d0 05 c0")}, 1)},
        PayloadRefusalCase{"KeyFloat", map_form({}, {hex("cb 00 00 00 00 00 00 00 00 c0")}, 1)},
        PayloadRefusalCase{"KeyArray", map_form({}, {hex("91 00 c0")}, 1)},
        PayloadRefusalCase{"MapDeclaresMoreEntriesThanItHas", map_form({}, {}, 1)},
        PayloadRefusalCase{"StrLengthPastTheEnd", map_form(with_table(cat({hex("d9 c8"), raw("notes")})))},
        PayloadRefusalCase{"BinLengthPastTheEndInASkippedValue", map_form({}, {str("extra"), hex("c6 ff ff ff ff 00")}, 1)},
        PayloadRefusalCase{"ForgedColumnCount", cat({hex("85"), kSchemaKey, hex("0b"), kTableKey, str("notes"), kPkKey,
                                              str("k1"), kColumnsKey, hex("dd ff ff ff ff")})},
        PayloadRefusalCase{"ExtensionCutShort", map_form({}, {str("extra"), hex("d8 01 00 00 00")}, 1)},
        PayloadRefusalCase{"NeverUsedByteInASkippedValue", map_form({}, {str("extra"), hex("91 c1")}, 1)},
        PayloadRefusalCase{"SkippedNestingPastTheLimit", map_form({}, {str("extra"), nested_arrays(1024)}, 1)},
        PayloadRefusalCase{"SkippedMapNestingPastTheLimit",
                    map_form({}, {str("extra"), repeat(hex("81 00"), 1023), hex("80")}, 1)},
        PayloadRefusalCase{"HostileNesting", map_form({}, {str("extra"), nested_arrays(200000)}, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// The schema must be an integer from 0 to 4294967295: cf with 00 00 00 01 00 00 00 00 is one above
// that, and the float form of 11.0 is refused although its value would fit. The UTF-8 cases cover
// a broken two-byte sequence (c3 28), an encoded surrogate (ed a0 80), an overlong form (c0 af)
// and a lone continuation byte (80). A column must have exactly two elements, so one and three
// both fail.
INSTANTIATE_TEST_SUITE_P(
    Fields, DecodeRefusesTest,
    ::testing::Values(
        PayloadRefusalCase{"SchemaNegative", map_form(with_schema(hex("ff")))},
        PayloadRefusalCase{"SchemaNegativeWide", map_form(with_schema(hex("d2 80 00 00 00")))},
        PayloadRefusalCase{"SchemaPast32Bits", map_form(with_schema(hex("cf 00 00 00 01 00 00 00 00")))},
        PayloadRefusalCase{"SchemaFloat", map_form(with_schema(hex("cb 40 26 00 00 00 00 00 00")))},
        PayloadRefusalCase{"SchemaText", map_form(with_schema(str("11")))},
        PayloadRefusalCase{"TableInteger", map_form(with_table(hex("05")))},
        PayloadRefusalCase{"TableNotUtf8", map_form(with_table(hex("a2 c3 28")))},
        PayloadRefusalCase{"TableSurrogate", map_form(with_table(hex("a3 ed a0 80")))},
        PayloadRefusalCase{"TableOverlong", map_form(with_table(hex("a2 c0 af")))},
        PayloadRefusalCase{"TableBinNotUtf8", map_form(with_table(hex("c4 02 c3 28")))},
        PayloadRefusalCase{"PkNil", map_form(with_pk(hex("c0")))},
        PayloadRefusalCase{"ColumnsMap", map_form(with_columns(hex("80")))},
        PayloadRefusalCase{"ColumnsNil", map_form(with_columns(hex("c0")))},
        PayloadRefusalCase{"ColumnNotAnArray", map_form(with_columns(cat({hex("91"), str("c")})))},
        PayloadRefusalCase{"ColumnOfOne", map_form(with_columns(cat({hex("91 91"), str("c")})))},
        PayloadRefusalCase{"ColumnOfThree", map_form(with_columns(cat({hex("91 93"), str("c"), hex("a4 4e 75 6c 6c c0")})))},
        PayloadRefusalCase{"ColumnNameInteger", map_form(with_columns(hex("91 92 05 a4 4e 75 6c 6c")))},
        PayloadRefusalCase{"ColumnNameNotUtf8", map_form(with_columns(hex("91 92 a1 ff a4 4e 75 6c 6c")))},
        PayloadRefusalCase{"ClocksArray", map_form(with_clocks(hex("90")))},
        PayloadRefusalCase{"ClockInteger", map_form(with_clocks(cat({hex("81"), str("a"), hex("05")})))},
        PayloadRefusalCase{"ClockNameInteger", map_form(with_clocks(cat({hex("81 05"), str("x")})))},
        PayloadRefusalCase{"ClockNotUtf8", map_form(with_clocks(cat({hex("81"), str("a"), hex("a1 80")})))}),
    [](const auto& info) { return std::string(info.param.name); });

// Only Null may stand without a map, by name or by index 0, so a bare Int or index 1 is refused.
// In map form Null's value must be nil, yet a bare nil is no cell at all. Conversion works in one
// direction: Real takes integers, but Int refuses the float 1.0. Array elements of a blob must lie
// in 0 to 255, so cd 01 00 (256) and ff (-1) fail.
INSTANTIATE_TEST_SUITE_P(
    Cells, DecodeRefusesTest,
    ::testing::Values(
        PayloadRefusalCase{"EmptyMap", map_form(with_cell(hex("80")))},
        PayloadRefusalCase{"MapOfTwo", map_form(with_cell(cat({hex("82 a4 4e 75 6c 6c c0 a3 49 6e 74 01")})))},
        PayloadRefusalCase{"UnknownVariantName", map_form(with_cell(cat({hex("81"), str("Bool"), hex("c3")})))},
        PayloadRefusalCase{"VariantNameInOtherCase", map_form(with_cell(cat({hex("81"), str("int"), hex("01")})))},
        PayloadRefusalCase{"VariantIndexFive", map_form(with_cell(hex("81 05 c0")))},
        PayloadRefusalCase{"VariantKeyNil", map_form(with_cell(hex("81 c0 c0")))},
        PayloadRefusalCase{"BareNameOfIntVariant", map_form(with_cell(str("Int")))},
        PayloadRefusalCase{"BareIndexOne", map_form(with_cell(hex("01")))},
        PayloadRefusalCase{"BareUnknownName", map_form(with_cell(str("Nul")))},
        PayloadRefusalCase{"BareNil", map_form(with_cell(hex("c0")))},
        PayloadRefusalCase{"NullWithAValue", map_form(with_cell(hex("81 a4 4e 75 6c 6c 00")))},
        PayloadRefusalCase{"IntPastSigned64Bits", map_form(with_cell(cat({kInt, hex("cf ff ff ff ff ff ff ff ff")})))},
        PayloadRefusalCase{"IntFromFloat", map_form(with_cell(cat({kInt, hex("cb 3f f0 00 00 00 00 00 00")})))},
        PayloadRefusalCase{"IntFromText", map_form(with_cell(cat({kInt, str("1")})))},
        PayloadRefusalCase{"RealFromText", map_form(with_cell(cat({kReal, str("1")})))},
        PayloadRefusalCase{"RealFromNil", map_form(with_cell(cat({kReal, hex("c0")})))},
        PayloadRefusalCase{"TextFromInteger", map_form(with_cell(cat({kText, hex("05")})))},
        PayloadRefusalCase{"TextNotUtf8", map_form(with_cell(cat({kText, hex("a2 c3 28")})))},
        PayloadRefusalCase{"BlobFromInteger", map_form(with_cell(cat({kBlob, hex("05")})))},
        PayloadRefusalCase{"BlobArrayValueAbove255", map_form(with_cell(cat({kBlob, hex("91 cd 01 00")})))},
        PayloadRefusalCase{"BlobArrayNegativeValue", map_form(with_cell(cat({kBlob, hex("91 ff")})))},
        PayloadRefusalCase{"BlobArrayOfArrays", map_form(with_cell(cat({kBlob, hex("91 90")})))}),
    [](const auto& info) { return std::string(info.param.name); });

// The record mixes a text, a real and a clock, so cuts fall inside names, headers and values of
// several kinds. Each shorter length must fail, because the last byte is the clock's own text "c"
// and even losing that one leaves a text shorter than declared. The full length is left out, being
// the valid record.
TEST(DecodeSyncPayloadTest, RefusesEveryCutOfAWholeRecord) {
  Payload payload{11, "notes", "k1", {{"title", Cell{std::string("Hi")}}, {"n", Cell{1.5}}}, {{"title", "c"}}};
  auto packed = pack_sync_record(payload);
  ASSERT_TRUE(packed) << packed.error().message();
  for (std::size_t length = 0; length < packed->size(); ++length) {
    // Adds the cut length to a failure message. A fatal failure inside expect_refused leaves only
    // that helper, so the remaining lengths are still tried.
    SCOPED_TRACE(length);
    // Copies the prefix into its own vector, so the input really ends at the cut instead of being
    // a view with the rest of the record behind it.
    expect_refused(Bytes(packed->begin(), packed->begin() + static_cast<std::ptrdiff_t>(length)));
  }
}

}  // namespace
}  // namespace vindrel_core::sync
