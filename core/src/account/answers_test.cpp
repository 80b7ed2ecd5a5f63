/*
 * Feeds hand-made HTTP answers, JSON texts and values to the answer helpers and compares the
 * results with the exact Russian texts or parsed values expected. Error mapping runs as one
 * parameterized test per table row, while waiting times and 2xx bodies are looped over inside a
 * single test, with a trace naming the failing row. The readers and the body writer are exercised
 * on in-memory data alone. The request tests build an AccountCore, script its network with the
 * expected call first, then send and inspect what was recorded.
 */
#include "account/answers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "account/account_testing.hpp"

namespace vindrel_core::account {
namespace {

using testing::AccountCore;
using testing::bytes_of;
using testing::expect_account_error;

using testing::answer;

// One answer and the text it must produce. A row writes {} for retry_after when the answer carries
// no waiting time, which differs from a wait of 0.
struct ErrorCase {
  // Becomes the last part of the generated test name, so gtest needs it unique and made of
  // letters, digits or underscores.
  const char* name;
  std::uint16_t status;
  const char* body;
  std::optional<std::uint64_t> retry_after;
  const char* text;
};

class MapServerErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(MapServerErrorTest, GivesTheUsersText) {
  const auto& c = GetParam();
  CoreError error = map_server_error(answer(c.status, c.body, c.retry_after));
  EXPECT_EQ(error.kind(), CoreError::Kind::Account);
  EXPECT_EQ(error.text(), c.text);
}

// The rows fix an order of precedence: a readable, known code decides first, even at status 500,
// and only then does the status choose between the two fallback texts, with 499 and 500 as the
// edge. A body counts as a whole: a non-text "field" or a repeated key discards an otherwise known
// "email_taken", giving the plain 409 text. The waiting time matters to "too_many_attempts" but
// not to "too_many_requests".
INSTANTIATE_TEST_SUITE_P(
    Codes, MapServerErrorTest,
    ::testing::Values(
        ErrorCase{"EmailTaken", 409, R"({"error":"email_taken"})", {}, "этот email уже зарегистрирован: войдите"},
        ErrorCase{"BadCredentials", 401, R"({"error":"bad_credentials"})", {}, "неверный email или пароль"},
        ErrorCase{"TooManyDevices", 403, R"({"error":"too_many_devices"})", {},
                  "к аккаунту подключено 10 устройств: отключите лишнее с другого"},
        ErrorCase{"BatchTooLargeSharesFileText", 413, R"({"error":"batch_too_large"})", {},
                  "запись или файл слишком велики для облака"},
        ErrorCase{"UploadMismatch", 409, R"({"error":"upload_mismatch"})", {}, "файл не дошёл до хранилища целиком"},
        ErrorCase{"ResyncRequired", 410, R"({"error":"resync_required"})", {}, "нужна полная сверка с сервером"},
        ErrorCase{"UnauthorizedCodeOnA400", 400, R"({"error":"unauthorized"})", {},
                  "устройство отключено от аккаунта: войдите заново"},
        ErrorCase{"KnownCodeWinsOverServerError", 500, R"({"error":"quota_exceeded"})", {},
                  "место в облаке закончилось: удалите лишнее или попросите больше"},
        ErrorCase{"InvalidRequestNamesItsField", 422, R"({"error":"invalid_request","field":"email"})", {},
                  "сервер не принял поле «email»"},
        ErrorCase{"InvalidRequestWithoutField", 422, R"({"error":"invalid_request"})", {},
                  "сервер ответил ошибкой 422"},
        ErrorCase{"InvalidRequestWithEmptyField", 422, R"({"error":"invalid_request","field":""})", {},
                  "сервер ответил ошибкой 422"},
        ErrorCase{"AttemptsWithSeconds", 429, R"({"error":"too_many_attempts"})", 30,
                  "слишком много неудачных попыток: подождите 30 с"},
        ErrorCase{"AttemptsSixtySecondsIsOneMinute", 429, R"({"error":"too_many_attempts"})", 60,
                  "слишком много неудачных попыток: подождите 1 мин"},
        ErrorCase{"AttemptsRoundUpToTwoMinutes", 429, R"({"error":"too_many_attempts"})", 61,
                  "слишком много неудачных попыток: подождите 2 мин"},
        ErrorCase{"AttemptsWithoutRetryAfter", 429, R"({"error":"too_many_attempts"})", {},
                  "слишком много неудачных попыток"},
        ErrorCase{"RequestsIgnoreRetryAfter", 429, R"({"error":"too_many_requests"})", 30,
                  "слишком много запросов: подождите немного"},
        ErrorCase{"OtherLetterCaseIsUnknown", 409, R"({"error":"Email_Taken"})", {}, "сервер ответил ошибкой 409"},
        ErrorCase{"HtmlBodyBelow500", 400, "<html>bad</html>", {}, "сервер ответил ошибкой 400"},
        ErrorCase{"HtmlBodyAt502", 502, "<html>bad gateway</html>", {}, "ошибка на сервере: попробуйте позже"},
        ErrorCase{"LastClientStatus", 499, "", {}, "сервер ответил ошибкой 499"},
        ErrorCase{"FirstServerStatus", 500, "", {}, "ошибка на сервере: попробуйте позже"},
        ErrorCase{"RedirectIsAnError", 301, "", {}, "сервер ответил ошибкой 301"},
        ErrorCase{"CodeThatIsNotText", 409, R"({"error":7})", {}, "сервер ответил ошибкой 409"},
        ErrorCase{"FieldThatIsNotTextVoidsTheCode", 409, R"({"error":"email_taken","field":1})", {},
                  "сервер ответил ошибкой 409"},
        ErrorCase{"RepeatedKeyVoidsTheBody", 409, R"({"error":"email_taken","error":"email_taken"})", {},
                  "сервер ответил ошибкой 409"},
        ErrorCase{"ArrayBody", 409, R"(["email_taken"])", {}, "сервер ответил ошибкой 409"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// The switch from seconds to minutes lies between 59 and 60, and a started minute counts in full,
// so 121 s gives 3.
TEST(WaitText, SecondsBelowAMinuteMinutesRoundedUpAbove) {
  struct Case {
    std::optional<std::uint64_t> seconds;
    std::string text;
  };
  // The last row guards the rounding against overflow: 18446744073709551615 / 60 is
  // 307445734561825860.25, hence ...861. Adding 59 before dividing would wrap around to 58 and
  // give 0 minutes.
  const Case cases[] = {
      {std::nullopt, ""},
      {0, ": подождите 0 с"},
      {45, ": подождите 45 с"},
      {59, ": подождите 59 с"},
      {60, ": подождите 1 мин"},
      {90, ": подождите 2 мин"},
      {120, ": подождите 2 мин"},
      {121, ": подождите 3 мин"},
      {std::numeric_limits<std::uint64_t>::max(), ": подождите 307445734561825861 мин"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds ? std::to_string(*c.seconds) : "none");
    EXPECT_EQ(wait_text(c.seconds), c.text);
  }
}

TEST(ReadJsonResponse, BlankSuccessIsNoValueAndTrailingTextIsRefused) {
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    // Three outcomes are needed because success has two forms: a value, or nothing for a blank
    // body.
    enum { None, Value, Unreadable } expect;
  };
  // Key repetition is judged per object: "b" twice in one nested object is refused, while "b" once
  // in each of two siblings is fine. Form feed is listed because it counts as blank here although
  // JSON itself does not treat it as white space.
  const Case cases[] = {
      {"no content", 204, "", Case::None},
      {"carriage return and line feed", 200, "\r\n", Case::None},
      {"form feed", 200, "\f", Case::None},
      {"value with white space around", 200, " {\"a\":1}\n", Case::Value},
      {"plain text", 200, "ok", Case::Unreadable},
      {"two values", 200, "{} {}", Case::Unreadable},
      {"repeated key", 200, R"({"a":1,"a":2})", Case::Unreadable},
      {"repeated key in a nested object", 200, R"({"a":{"b":1,"b":1}})", Case::Unreadable},
      {"same key in sibling objects", 201, R"([{"b":1},{"b":1}])", Case::Value},
      {"broken UTF-8", 200, "\"\xff\"", Case::Unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_json_response(answer(c.status, c.body));
    switch (c.expect) {
      case Case::None:
        // Two layers are checked: `read` says whether the call succeeded, `*read` whether a value
        // came with it. The ASSERT has to come first, since the second check dereferences the
        // result.
        ASSERT_TRUE(read);
        EXPECT_FALSE(*read);
        break;
      case Case::Value:
        ASSERT_TRUE(read);
        EXPECT_TRUE(*read);
        break;
      case Case::Unreadable:
        expect_account_error(read, kUnreadableAnswerText);
        break;
    }
  }
}

TEST(ReadJsonResponse, ErrorStatusIsMappedEvenWithAReadableBody) {
  expect_account_error(read_json_response(answer(404, R"({"error":"device_not_found"})")),
                       "такого устройства в аккаунте нет");
  // A blank body means "no value" for 2xx answers only; at 302 the same empty body is an error.
  expect_account_error(read_json_response(answer(302, "")), "сервер ответил ошибкой 302");
}

TEST(JsonReaders, IntegersAreExactAndBase64IsPadded) {
  // Dereferences without a check, so it may only be given texts that parse; a row for malformed
  // JSON belongs with the read_json_response cases.
  auto value = [](std::string_view text) { return *parse_strict(text); };
  EXPECT_EQ(i64_value(value("-5")), -5);
  EXPECT_EQ(i64_value(value("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
  // One above the int64 maximum: it still parses as a JSON number, so the refusal must come from
  // the reader's range check rather than the parser.
  EXPECT_FALSE(i64_value(value("9223372036854775808")));
  EXPECT_FALSE(i64_value(value("2.0")));
  // An exponent makes the number a float in JSON parsing, so 1e3 is refused although its value is
  // the whole number 1000.
  EXPECT_FALSE(i64_value(value("1e3")));
  EXPECT_FALSE(i64_value(value("\"5\"")));
  EXPECT_EQ(u32_value(value("4294967295")), 4294967295u);
  EXPECT_FALSE(u32_value(value("4294967296")));
  EXPECT_FALSE(u32_value(value("-1")));
  EXPECT_FALSE(u32_value(value("3.5")));
  // "AAE=" holds the bits 000000 000000 000100, which are the bytes 0 and 1 with two bits left
  // over. The same text without "=" is refused below.
  EXPECT_EQ(base64_value(value("\"AAE=\"")), (std::vector<std::uint8_t>{0, 1}));
  EXPECT_FALSE(base64_value(value("\"AAE\"")));
  // The JSON escape turns into a real line feed inside the text, so this checks that the base64
  // reader does not skip line breaks.
  EXPECT_FALSE(base64_value(value("\"AA\\nE=\"")));
  EXPECT_FALSE(base64_value(value("7")));
}

TEST(JsonReaders, RecordsReadByKeyOrByPositionWhenAllowed) {
  // The members stand in another order than the keys asked for, with a stranger between them, so
  // results in document order would fail. The value is kept in a variable because record_fields
  // returns pointers, which must not outlive it.
  auto object = *parse_strict(R"({"b":2,"extra":true,"a":1})");
  auto by_key = record_fields(object, {"a", "b"});
  ASSERT_TRUE(by_key);
  EXPECT_EQ(*(*by_key)[0], 1);
  EXPECT_EQ(*(*by_key)[1], 2);
  EXPECT_FALSE(record_fields(object, {"a", "missing"}));

  auto array = *parse_strict("[1,2]");
  // Without allow_array even an array of the right length is refused.
  EXPECT_FALSE(record_fields(array, {"a", "b"}));
  auto by_position = record_fields(array, {"a", "b"}, /*allow_array=*/true);
  ASSERT_TRUE(by_position);
  EXPECT_EQ(*(*by_position)[1], 2);
  // One value for two keys: the length must match exactly. The parsed temporary lives until the
  // end of this statement, which is enough as the pointers are not read.
  EXPECT_FALSE(record_fields(*parse_strict("[1]"), {"a", "b"}, true));
}

TEST(JsonBody, WritesCompactMembersInOrder) {
  JsonBody body;
  // These bytes split into the six-bit groups 62, 63 and 60, giving "+/8=". The first two are
  // where the standard and URL-safe base64 alphabets differ.
  const std::uint8_t raw[] = {0xfb, 0xff};
  // Commas are what the nesting tests: one is due after a closed object or before a later member,
  // none after an opening bracket. Values inside the array pass an empty key, as null({}) does.
  body.begin_object()
      .text("email", "a\"b\\c\n")
      .bytes("salt", raw)
      .number("n", -3)
      .begin_object("device")
      .text("name", "Ноутбук")
      .end_object()
      .begin_array("list")
      .begin_object()
      .boolean("ok", true)
      .end_object()
      .null({})
      .end_array()
      .end_object();
  // In this raw literal \n is a backslash and a letter, that is, the escape the writer must
  // produce for the real line feed given above.
  EXPECT_EQ(body.view(),
            R"({"email":"a\"b\\c\n","salt":"+/8=","n":-3,"device":{"name":"Ноутбук"},"list":[{"ok":true},null]})");
  // take() empties the writer, so the text has to be compared before this call.
  auto bytes = body.take();
  EXPECT_TRUE(parse_strict(bytes));
  EXPECT_TRUE(body.view().empty());
}

TEST(PostJson, SendsTheEmailAloneWithoutToken) {
  AccountCore ac;
  // A status and a body that read_json_response would turn into an error, to show that post_json
  // hands both on unjudged.
  ac.net->expect("POST", ac.url("/v1/auth/prelogin"), 418, "teapot");
  auto got = post_json(ac.core(), testing::kServer, "/v1/auth/prelogin", "ada@example.test");
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(got->status, 418) << "the status is the caller's to read";
  auto sent = ac.net->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].bearer);
  EXPECT_EQ(sent[0].body, R"({"email":"ada@example.test"})");
}

TEST(PostJson, NetworkFailuresAreAccountErrors) {
  // With nothing installed the transport slot is empty, which must give its own text instead of
  // the "не отвечает" one used for a failed transfer.
  AccountCore without(/*install=*/false);
  expect_account_error(post_json(without.core(), testing::kServer, "/v1/auth/prelogin", "a@b.c"),
                       "сеть на этом устройстве недоступна");

  AccountCore ac;
  ac.net->expect_failure("POST", ac.url("/v1/auth/prelogin"), "сервер не найден");
  expect_account_error(post_json(ac.core(), testing::kServer, "/v1/auth/prelogin", "a@b.c"),
                       "сервер не отвечает: сервер не найден");
}

}  // namespace
}  // namespace vindrel_core::account
