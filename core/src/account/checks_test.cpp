/*
 * Runs the form checks over tables of inputs and compares either the normalized value or the exact
 * error text. Address, e-mail and device-name rows share one case type and one comparison helper;
 * password rows compare an optional problem instead, because that check reports a value rather
 * than an error. Many rows sit on a limit or differ from an accepted input in one detail, so a
 * failure points to a single rule. The password tests also depend on the zxcvbn estimator's real
 * scores, so a change of its dictionary or scoring can move them.
 */
#include "account/checks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vindrel_core::account {
namespace {

// The texts are written out again because those in checks.cpp sit in an unnamed namespace; a
// change of wording there has to be repeated here.
constexpr std::string_view kBadAddress = "адрес сервера должен выглядеть как https://сервер";
constexpr std::string_view kPlainHttp = "соединение с сервером должно быть защищённым: https://";
constexpr std::string_view kWeak = "такой пароль легко подобрать: добавьте несколько не связанных слов";

struct CheckCase {
  const char* name;
  std::string input;
  // Holds the value after trimming and lower-casing, not merely a sign of success.
  std::optional<std::string> result;  // none: the error below
  std::string error = {};
};

// A failed ASSERT returns from this helper only, so the caller's loop still goes on to its
// remaining rows. The ASSERTs also keep the wrong side of the result from being read.
void expect_check(const Result<std::string>& got, const CheckCase& c) {
  if (c.result) {
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, *c.result);
  } else {
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().kind(), CoreError::Kind::Account);
    EXPECT_EQ(got.error().text(), c.error);
  }
}

TEST(CheckServerAddress, OnlyAnHttpsBaseWithAHost) {
  const CheckCase cases[] = {
      {"spaces and slashes trimmed", "  https://sync.example.org///  ", "https://sync.example.org"},
      {"port and path prefix kept", "https://Host.example:8443/plavo/", "https://Host.example:8443/plavo"},
      {"address literal", "https://127.0.0.1:40123", "https://127.0.0.1:40123"},
      {"plain http", "http://sync.example.org", std::nullopt, std::string(kPlainHttp)},
      {"plain http upper case", "HTTP://sync.example.org", std::nullopt, std::string(kBadAddress)},
      {"https upper case", "HTTPS://sync.example.org", std::nullopt, std::string(kBadAddress)},
      {"other scheme", "ftp://sync.example.org", std::nullopt, std::string(kBadAddress)},
      {"bare host", "sync.example.org", std::nullopt, std::string(kBadAddress)},
      {"colon without slashes", "https:sync.example.org", std::nullopt, std::string(kBadAddress)},
      {"nothing after the scheme", "https://", std::nullopt, std::string(kBadAddress)},
      {"path without host", "https:///plavo", std::nullopt, std::string(kBadAddress)},
      {"space inside", "https://sync example.org", std::nullopt, std::string(kBadAddress)},
      {"no-break space inside", "https://sync\u00a0example.org", std::nullopt, std::string(kBadAddress)},
      {"user info", "https://user@sync.example.org", std::nullopt, std::string(kBadAddress)},
      {"query", "https://sync.example.org/?a=1", std::nullopt, std::string(kBadAddress)},
      {"fragment", "https://sync.example.org/#x", std::nullopt, std::string(kBadAddress)},
      {"backslash", "https://sync.example.org\\plavo", std::nullopt, std::string(kBadAddress)},
      {"empty", "", std::nullopt, std::string(kBadAddress)},
      {"NUL inside", std::string("https://sync.example.org\0.evil.test", 35), std::nullopt, std::string(kBadAddress)},
      {"escape character inside", "https://sync\x1b.example.org", std::nullopt, std::string(kBadAddress)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_check(check_server_address(c.input), c);
  }
}

TEST(CheckEmail, TrimmedLowerCasedWithADottedDomain) {
  const std::string bad = "проверьте email";
  // "@example.org" takes 12 bytes, so the 242 letters before it bring the address to the limit
  // exactly; one more "a" makes 255.
  const std::string at_254 = std::string(254 - 12, 'a') + "@example.org";
  const CheckCase cases[] = {
      {"trimmed and lower-cased", "  Ada.Lovelace@Example.ORG \t", "ada.lovelace@example.org"},
      {"Cyrillic lower-cased", "ПОЧТА@пример.рф", "почта@пример.рф"},
      {"second @ after a good domain", "a@b.c@d", "a@b.c@d"},
      {"exactly 254 bytes", at_254, at_254},
      {"255 bytes", "a" + at_254, std::nullopt, bad},
      {"no dot after @", "ada@localhost", std::nullopt, bad},
      {"begins with @", "@example.org", std::nullopt, bad},
      {"no @", "ada.example.org", std::nullopt, bad},
      {"domain begins with a dot", "ada@.example.org", std::nullopt, bad},
      {"domain ends with a dot", "ada@example.org.", std::nullopt, bad},
      {"space inside", "ada lovelace@example.org", std::nullopt, bad},
      {"ideographic space inside", "ada\u3000@example.org", std::nullopt, bad},
      {"empty", "   ", std::nullopt, bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_check(check_email(c.input), c);
  }
}

TEST(CheckDeviceName, OneToSixtyFourCharactersWithoutControls) {
  const std::string bad = "название устройства — от 1 до 64 знаков";
  std::string cyrillic_64;
  // Each letter is two bytes in UTF-8, so the name is 128 bytes long and passes only if characters
  // are counted.
  for (int i = 0; i < 64; ++i) cyrillic_64 += "ж";
  // The DEL row joins two strings because a hex escape takes in every hex digit after it:
  // "\x7fbook" would read the "b" as part of the escape.
  const CheckCase cases[] = {
      {"trimmed", "  Ноутбук  ", "Ноутбук"},
      {"64 Cyrillic letters", cyrillic_64, cyrillic_64},
      {"65 characters", cyrillic_64 + "x", std::nullopt, bad},
      {"spaces only", "   ", std::nullopt, bad},
      {"empty", "", std::nullopt, bad},
      {"tab inside", "Рабочий\tноутбук", std::nullopt, bad},
      {"C1 control inside", "Ноут\u0085бук", std::nullopt, bad},
      {"DEL inside", std::string("Note\x7f") + "book", std::nullopt, bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_check(check_device_name(c.input), c);
  }
}

TEST(CheckPassword, LengthFirstThenStrength) {
  const std::string email = "ada.lovelace@example.org";
  struct Case {
    const char* name;
    std::string password;
    std::optional<std::string> problem;
  };
  // Rows for weakness must be at least 12 characters long, or the length text would hide the
  // score; "vindrel12345" has exactly 12. At the upper end, 257 characters stop at the length
  // check and 256 go on to the estimator.
  const Case cases[] = {
      {"empty", "", "пароль — не короче 12 знаков"},
      {"11 characters", "Zq7#pLm2@vX", "пароль — не короче 12 знаков"},
      {"257 characters", std::string(257, 'x'), "пароль — не длиннее 256 знаков"},
      {"the e-mail itself", email, std::string(kWeak)},
      {"the e-mail's user part twice", "ada.lovelaceada.lovelace", std::string(kWeak)},
      {"a product name and digits", "vindrel12345", std::string(kWeak)},
      {"repeated letters", "aaaaaaaaaaaaaaaa", std::string(kWeak)},
      {"unrelated words", "correct horse battery staple", std::nullopt},
      {"random characters", "Zq7#pLm2@vX9!rT4", std::nullopt},
      {"256 characters are judged, not refused", std::string(256, 'k'), std::string(kWeak)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_password(c.password, email), c.problem);
  }
}

TEST(CheckPassword, CountsCharactersNotBytesAndTrimsNothing) {
  // 11 Cyrillic letters are 22 bytes but still too short; a leading space is a twelfth
  // character.
  EXPECT_EQ(check_password("жжжжжжжжжжж", "").value_or(""), "пароль — не короче 12 знаков");
  // Whether this password is strong enough is left open: value_or makes "no problem" an empty
  // text, and the weak-password text would pass as well. Only the length complaint is ruled out.
  EXPECT_NE(check_password(" жжжжжжжжжжж", "").value_or(""), "пароль — не короче 12 знаков");
}

TEST(CheckPassword, UserWordsMatchWithoutRegardToCase) {
  const std::string word = "Zq7pLm2vX9rT4kWb";
  int unrelated = password_score(word, "someone@example.org");
  // Sets the baseline: the word must score well by itself, so the drop below can be put down to
  // the e-mail's user part.
  EXPECT_GE(unrelated, 3);
  EXPECT_LT(password_score(word, std::string(word) + "@example.org"), unrelated);
  std::string upper = "ZQ7PLM2VX9RT4KWB";
  // Password and e-mail now differ in case. The user words go to the estimator in lower case, so
  // the upper-case password must still match and score lower than with an unrelated address.
  EXPECT_LT(password_score(upper, std::string(word) + "@example.org"), password_score(upper, "someone@example.org"));
}

TEST(AccountPasswordCheck, OkExactlyWithoutAProblem) {
  // At 15 characters the address passes the length check, so the problem reported is weakness.
  auto weak = account_password_check("ada@example.org", "ada@example.org");
  EXPECT_FALSE(weak.ok);
  EXPECT_EQ(weak.problem, std::string(kWeak));
  auto strong = account_password_check("correct horse battery staple", "ada@example.org");
  EXPECT_TRUE(strong.ok);
  EXPECT_FALSE(strong.problem);
}

}  // namespace
}  // namespace vindrel_core::account
