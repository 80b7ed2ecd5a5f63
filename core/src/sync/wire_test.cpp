/*
 * Feeds whole answer bodies to read_pull_reply and checks the page or the error that comes back.
 * Accepted bodies run through ReadPullReplyTest, which compares records and has_more; refused ones
 * run through PullReplyRefusalTest, which expects one and the same error for every fault. Blank
 * bodies have a test of their own because their message differs. Most bodies are built by page()
 * around one or more records, so a case shows just the part it is about. There is no shared state
 * beyond constants, and neither a Core nor a network is involved.
 */
#include "sync/wire.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vindrel_core::sync {
namespace {

// The span borrows the bytes of `body`, which is enough: the reply owns its strings and vectors,
// so nothing in it points back into the text.
Result<PullReply> read(std::string_view body) {
  return read_pull_reply(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

// {"records":[records],"has_more":has_more}
std::string page(std::string_view records, std::string_view has_more = "false") {
  // `records` goes between the brackets as it stands: "" gives an empty page, and a list with
  // commas gives several records.
  return std::string(R"({"records":[)") + std::string(records) + R"(],"has_more":)" + std::string(has_more) + "}";
}

// "AQID" is the sextets 0, 16, 8, 3, that is the bytes 1, 2, 3 with no pad, which kLiveRecord
// below expects.
constexpr std::string_view kLive = R"({"record_id":"r1","version":7,"ciphertext":"AQID","deleted":false})";

PulledRecord record(std::string id, std::int64_t version, std::vector<std::uint8_t> ciphertext, bool deleted) {
  // Filled by position, so the arguments must follow the order in which PulledRecord declares its
  // fields.
  return PulledRecord{std::move(id), version, std::move(ciphertext), deleted};
}
const PulledRecord kLiveRecord = record("r1", 7, {1, 2, 3}, false);

struct WireReadCase {
  const char* name;
  std::string body;
  std::vector<PulledRecord> records;
  bool has_more = false;
};
// Failures name the case rather than dumping its bytes.
void PrintTo(const WireReadCase& c, std::ostream* os) { *os << c.name; }

class ReadPullReplyTest : public ::testing::TestWithParam<WireReadCase> {};

TEST_P(ReadPullReplyTest, ReadsThePage) {
  const auto& c = GetParam();
  auto reply = read(c.body);
  // Stops here on a refusal, since the lines below dereference the reply.
  ASSERT_TRUE(reply) << reply.error().message();
  // Compares whole records and their order; the order matters because a page's last version is the
  // next cursor.
  EXPECT_EQ(reply->records, c.records);
  EXPECT_EQ(reply->has_more, c.has_more);
}

// An empty "ciphertext" counts as present, so a live record may carry "", while null or no key at
// all needs a deletion. In the unknown keys case "extra" stands twice in one record, which is fine
// because only known keys are marked as seen. DeepUnknownValue costs the reader a single Skip
// frame: its counter climbs to 100000 and returns to 0, with no frame per level. Escapes are
// resolved before decoding, so "\/\/8=" reaches base64 as "//8=" and gives ff ff. Versions above
// zero arrive as unsigned numbers and negative ones as signed, hence both ends of the range.
INSTANTIATE_TEST_SUITE_P(
    Forms, ReadPullReplyTest,
    ::testing::Values(
        WireReadCase{"ObjectForm", page(kLive), {kLiveRecord}},
        WireReadCase{"DeletedWithEmptyCiphertext",
                 page(R"({"record_id":"r1","version":7,"ciphertext":"","deleted":true})"), {record("r1", 7, {}, true)}},
        WireReadCase{"DeletedWithoutCiphertext", page(R"({"record_id":"r1","version":7,"deleted":true})"),
                 {record("r1", 7, {}, true)}},
        WireReadCase{"DeletedWithNullCiphertext", page(R"({"record_id":"r1","version":7,"ciphertext":null,"deleted":true})"),
                 {record("r1", 7, {}, true)}},
        WireReadCase{"RecordAsArray", page(R"(["r1",7,"AQID",false])"), {kLiveRecord}},
        WireReadCase{"DeletedRecordAsArrayWithNull", page(R"(["r1",7,null,true])"), {record("r1", 7, {}, true)}},
        WireReadCase{"ReplyAsArray", std::string("[[") + std::string(kLive) + "],true]", {kLiveRecord}, true},
        WireReadCase{"EmptyPage", page(""), {}},
        WireReadCase{"HasMore", page(kLive, "true"), {kLiveRecord}, true},
        WireReadCase{"KeysInAnyOrder",
                 R"({"has_more":true,"records":[{"deleted":false,"ciphertext":"AQID","version":7,"record_id":"r1"}]})",
                 {kLiveRecord}, true},
        WireReadCase{"UnknownKeysSkippedWhateverTheyHold",
                 R"({"cursor":{"a":[1,{"b":null}],"a":2.5},"records":[{"record_id":"r1","extra":[true,"x",{"y":{}}],)"
                 R"("version":7,"n":-1e40,"ciphertext":"AQID","deleted":false,"extra":null}],"has_more":false,"z":"q"})",
                 {kLiveRecord}},
        WireReadCase{"DeepUnknownValue",
                 std::string(R"({"records":[],"deep":)") + std::string(100000, '[') + std::string(100000, ']') +
                     R"(,"has_more":false})",
                 {}},
        WireReadCase{"WhiteSpaceBetweenTokens",
                 " \r\n{ \"records\" :\t[ [ \"r1\" , 7 ,\n\"AQID\" , false ] ] ,\r\n\"has_more\" : false } \n",
                 {kLiveRecord}},
        WireReadCase{"EscapesResolved", page(R"(["r\u0031\n",7,"\/\/8=",false])"), {record("r1\n", 7, {0xff, 0xff}, false)}},
        WireReadCase{"PagesKeepTheServersOrder",
                 page(R"(["b",3,"AQ==",false],["a",1,"AQI=",true],["c",2,"",false])"),
                 {record("b", 3, {1}, false), record("a", 1, {1, 2}, true), record("c", 2, {}, false)}},
        WireReadCase{"Base64Forms", page(R"(["a",1,"AQID",false],["b",1,"QQ==",false],["c",1,"+/8=",false])"),
                 {record("a", 1, {1, 2, 3}, false), record("b", 1, {0x41}, false), record("c", 1, {0xfb, 0xff}, false)}},
        WireReadCase{"VersionsOverTheSigned64BitRange",
                 page(R"(["a",-3,"",false],["b",-9223372036854775808,"",false],["c",9223372036854775807,"",false])"),
                 {record("a", -3, {}, false), record("b", INT64_MIN, {}, false), record("c", INT64_MAX, {}, false)}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReplyRefusalCase {
  const char* name;
  std::string body;
};
void PrintTo(const ReplyRefusalCase& c, std::ostream* os) { *os << c.name; }

class PullReplyRefusalTest : public ::testing::TestWithParam<ReplyRefusalCase> {};

// The reader gives no reason for a refusal, so only the case name tells which rule a failure
// belongs to. A new case should therefore break one rule at a time.
TEST_P(PullReplyRefusalTest, GivesTheUnreadableAnswerError) {
  auto reply = read(GetParam().body);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), CoreError::Kind::Account);
  EXPECT_EQ(reply.error().message(), "сервер прислал ответ, который приложение не понимает: обновите его");
}

// Every record case is the live record above with one thing changed.
std::string record_with(std::string_view fields) { return page(std::string("{") + std::string(fields) + "}"); }

// FaultInALaterRecord has a good first record that the reader has already stored when the unpadded
// "AQI" fails; the page must still be refused whole. Array forms are checked by position: one
// element leaves has_more unseen at the end, and a third falls past the two known fields. In
// TextAfterTheReply and TwoReplies the reader has finished its reply, and it is the parser's
// refusal of anything after the first value that keeps it from being taken. In NotUtf8 the byte c3
// needs a continuation byte, and 28 is not one.
INSTANTIATE_TEST_SUITE_P(
    Reply, PullReplyRefusalTest,
    ::testing::Values(
        ReplyRefusalCase{"NotJson", "records"},
        ReplyRefusalCase{"ReplyIsText", R"("records")"},
        ReplyRefusalCase{"ReplyIsNull", "null"},
        ReplyRefusalCase{"TextAfterTheReply", page(kLive) + " x"},
        ReplyRefusalCase{"TwoReplies", page(kLive) + page(kLive)},
        ReplyRefusalCase{"Comment", "/* page */" + page(kLive)},
        ReplyRefusalCase{"RecordsNull", R"({"records":null,"has_more":false})"},
        ReplyRefusalCase{"RecordsObject", R"({"records":{},"has_more":false})"},
        ReplyRefusalCase{"RecordsText", R"({"records":"","has_more":false})"},
        ReplyRefusalCase{"RecordsMissing", R"({"has_more":false})"},
        ReplyRefusalCase{"HasMoreMissing", R"({"records":[]})"},
        ReplyRefusalCase{"HasMoreNumber", R"({"records":[],"has_more":1})"},
        ReplyRefusalCase{"HasMoreText", R"({"records":[],"has_more":"true"})"},
        ReplyRefusalCase{"HasMoreNull", R"({"records":[],"has_more":null})"},
        ReplyRefusalCase{"RecordsTwice", R"({"records":[],"records":[],"has_more":false})"},
        ReplyRefusalCase{"HasMoreTwice", R"({"records":[],"has_more":false,"has_more":false})"},
        ReplyRefusalCase{"ReplyArrayOfOne", "[[]]"},
        ReplyRefusalCase{"ReplyArrayOfThree", "[[],false,false]"},
        ReplyRefusalCase{"RecordIsText", page(R"("r1")")},
        ReplyRefusalCase{"RecordIsNumber", page("7")},
        ReplyRefusalCase{"RecordIsNull", page("null")},
        ReplyRefusalCase{"TrailingCommaInRecords", page(std::string(kLive) + ",")},
        ReplyRefusalCase{"FaultInALaterRecord", page(std::string(kLive) + R"(,["r2",8,"AQI",false])")},
        ReplyRefusalCase{"NotUtf8", page("[\"r\xc3\x28\",7,\"\",false]")}),
    [](const auto& info) { return std::string(info.param.name); });

// The version limits fail by different routes. 9223372036854775808 arrives as an unsigned number
// and is compared with INT64_MAX; one below INT64_MIN, or 18446744073709551616, no longer fits 64
// bits and arrives as a float. So do 7.0 and 7e0, which are refused though their value is whole. A
// repeated known key fails at the key itself, before its value is seen, so equal values do not
// help. "Deleted" is an unknown key: it is skipped, and the record then lacks "deleted". Several
// cases are deletions with an empty ciphertext, so that the ciphertext rule cannot be what refuses
// them.
INSTANTIATE_TEST_SUITE_P(
    Record, PullReplyRefusalTest,
    ::testing::Values(
        ReplyRefusalCase{"TrailingCommaInRecord", record_with(R"("record_id":"r1","version":7,"ciphertext":"","deleted":true,)")},
        ReplyRefusalCase{"RecordIdMissing", record_with(R"("version":7,"ciphertext":"","deleted":true)")},
        ReplyRefusalCase{"VersionMissing", record_with(R"("record_id":"r1","ciphertext":"","deleted":true)")},
        ReplyRefusalCase{"DeletedMissing", record_with(R"("record_id":"r1","version":7,"ciphertext":"")")},
        ReplyRefusalCase{"DeletedWithACapital", record_with(R"("record_id":"r1","version":7,"ciphertext":"","Deleted":true)")},
        ReplyRefusalCase{"CiphertextTwiceWithEqualValues",
                    record_with(R"("record_id":"r1","version":7,"ciphertext":"","ciphertext":"","deleted":true)")},
        ReplyRefusalCase{"RecordIdTwice", record_with(R"("record_id":"r1","record_id":"r1","version":7,"ciphertext":"","deleted":true)")},
        ReplyRefusalCase{"LiveRecordWithoutCiphertext", record_with(R"("record_id":"r1","version":7,"deleted":false)")},
        ReplyRefusalCase{"LiveRecordWithNullCiphertext",
                    record_with(R"("record_id":"r1","version":7,"ciphertext":null,"deleted":false)")},
        ReplyRefusalCase{"ArrayOfThree", page(R"(["r1",7,"AQID"])")},
        ReplyRefusalCase{"ArrayOfFive", page(R"(["r1",7,"AQID",false,1])")},
        ReplyRefusalCase{"LiveArrayWithNullCiphertext", page(R"(["r1",7,null,false])")},
        ReplyRefusalCase{"RecordIdNumber", page(R"([1,7,"AQID",false])")},
        ReplyRefusalCase{"RecordIdNull", page(R"([null,7,"AQID",false])")},
        ReplyRefusalCase{"VersionWithZeroFraction", page(R"(["r1",7.0,"AQID",false])")},
        ReplyRefusalCase{"VersionWithExponent", page(R"(["r1",7e0,"AQID",false])")},
        ReplyRefusalCase{"VersionWithFraction", page(R"(["r1",7.5,"AQID",false])")},
        ReplyRefusalCase{"VersionText", page(R"(["r1","7","AQID",false])")},
        ReplyRefusalCase{"VersionNull", page(R"(["r1",null,"AQID",false])")},
        ReplyRefusalCase{"VersionBool", page(R"(["r1",true,"AQID",false])")},
        ReplyRefusalCase{"VersionPastSigned64Bits", page(R"(["r1",9223372036854775808,"AQID",false])")},
        ReplyRefusalCase{"VersionBelowSigned64Bits", page(R"(["r1",-9223372036854775809,"AQID",false])")},
        ReplyRefusalCase{"VersionPastUnsigned64Bits", page(R"(["r1",18446744073709551616,"AQID",false])")},
        ReplyRefusalCase{"DeletedZero", page(R"(["r1",7,"AQID",0])")},
        ReplyRefusalCase{"DeletedText", page(R"(["r1",7,"AQID","false"])")},
        ReplyRefusalCase{"DeletedNull", page(R"(["r1",7,"AQID",null])")}),
    [](const auto& info) { return std::string(info.param.name); });

// Each byte string may have only one spelling. "QR==" would give 0x41 like "QQ==", but R leaves
// the bits 0001 before the pad where Q leaves zeros; "AQJ=" strays from "AQI=" in the same way.
// The "\n" and "\r\n" here are JSON escapes inside raw strings, so the parser accepts them and the
// decoder is what meets the line breaks. The last two cases never reach the decoder: a value that
// is neither text nor null is refused by its type.
INSTANTIATE_TEST_SUITE_P(
    Base64, PullReplyRefusalTest,
    ::testing::Values(
        ReplyRefusalCase{"PadMissing", page(R"(["r1",7,"AQI",false])")},
        ReplyRefusalCase{"PadExtra", page(R"(["r1",7,"AQI==",false])")},
        ReplyRefusalCase{"PadOfThree", page(R"(["r1",7,"A===",false])")},
        ReplyRefusalCase{"OnlyPad", page(R"(["r1",7,"====",false])")},
        ReplyRefusalCase{"PadInTheMiddle", page(R"(["r1",7,"AQ==AQ==",false])")},
        ReplyRefusalCase{"PadBeforeData", page(R"(["r1",7,"AQ=D",false])")},
        ReplyRefusalCase{"StrayBitsBeforePad", page(R"(["r1",7,"QR==",false])")},
        ReplyRefusalCase{"StrayBitsBeforeOnePad", page(R"(["r1",7,"AQJ=",false])")},
        ReplyRefusalCase{"SpaceInside", page(R"(["r1",7,"AQ I",false])")},
        ReplyRefusalCase{"LineBreakInside", page(R"(["r1",7,"AQID\nAQID",false])")},
        ReplyRefusalCase{"LineBreakAtTheEnd", page(R"(["r1",7,"AQID\r\n",false])")},
        ReplyRefusalCase{"UrlSafeAlphabet", page(R"(["r1",7,"-_8=",false])")},
        ReplyRefusalCase{"CiphertextNumber", page(R"(["r1",7,1,false])")},
        ReplyRefusalCase{"CiphertextArrayOfBytes", page(R"(["r1",7,[1,2,3],false])")}),
    [](const auto& info) { return std::string(info.param.name); });

// The blank check has to come before the parse. To the JSON parser an empty body is a fault, and
// form feed is not JSON white space, so both would otherwise end in the unreadable answer message.
TEST(ReadPullReplyBlankTest, BlankBodyIsTheEmptyAnswerError) {
  for (std::string_view body : {std::string_view(""), std::string_view(" \t\n\f\r")}) {
    auto reply = read(body);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind(), CoreError::Kind::Account);
    EXPECT_EQ(reply.error().message(), "сервер прислал пустой ответ");
  }
}

}  // namespace
}  // namespace vindrel_core::sync
