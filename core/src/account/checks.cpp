#include "account/checks.hpp"

#include <zxcvbn.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "storage/crypto.hpp"
#include "text/text.hpp"

namespace vindrel_core::account {

namespace {

constexpr std::string_view kBadAddress = "адрес сервера должен выглядеть как https://сервер";
constexpr std::string_view kBadEmail = "проверьте email";
constexpr std::string_view kWeakPassword = "такой пароль легко подобрать: добавьте несколько не связанных слов";
// Words an attacker tries first for any of our users, after the user's own address.
constexpr std::string_view kProductWords[] = {"quembly", "vindrel"};

// The next scalar value of UTF-8 text from `i`; an ill-formed byte reads as U+FFFD and
// moves on by one, which is never white space nor a control character.
char32_t next_char(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t b0 = byte(i);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return U'\uFFFD';
  }
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return U'\uFFFD';
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  i += len;
  return c;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

template <class Pred>
bool any_char(std::string_view s, Pred pred) {
  for (std::size_t i = 0; i < s.size();) {
    if (pred(next_char(s, i))) return true;
  }
  return false;
}

// The usual 0..4 scale over the estimated number of guesses, compared in bits: zxcvbn-c
// reports log2 of the guesses.
int score_from_bits(double bits) {
  constexpr double kThresholds[] = {1e3 + 5, 1e6 + 5, 1e8 + 5, 1e10 + 5};
  int score = 0;
  for (double guesses : kThresholds) {
    if (bits < std::log2(guesses)) return score;
    ++score;
  }
  return score;
}

}  // namespace

Result<std::string> check_server_address(std::string_view address) {
  std::string_view trimmed = text::trim(address);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  auto bad = [] { return fail(CoreError::account(std::string(kBadAddress))); };
  std::size_t sep = trimmed.find("://");
  if (sep == std::string_view::npos) return bad();
  std::string_view scheme = trimmed.substr(0, sep);
  if (scheme == "http") return fail(CoreError::account("соединение с сервером должно быть защищённым: https://"));
  if (scheme != "https") return bad();
  std::string_view rest = trimmed.substr(sep + 3);
  std::string_view host = rest.substr(0, rest.find('/'));
  if (host.empty()) return bad();
  // Control characters are refused too: a NUL would cut the address short inside the
  // HTTP client, so the server reached would not be the one the user sees.
  bool unsafe = any_char(rest, [](char32_t c) {
    return is_white_space(c) || is_control(c) || c == U'#' || c == U'?' || c == U'@' || c == U'\\';
  });
  if (unsafe) return bad();
  return std::string(trimmed);
}

Result<std::string> check_email(std::string_view email) {
  std::string lowered = text::to_lower(text::trim(email));
  auto bad = [] { return fail(CoreError::account(std::string(kBadEmail))); };
  if (lowered.size() > kMaxEmailBytes || any_char(lowered, is_white_space)) return bad();
  std::size_t at = lowered.find('@');
  if (at == std::string::npos || at == 0) return bad();
  std::string_view domain = std::string_view(lowered).substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.starts_with('.') || domain.ends_with('.')) return bad();
  return lowered;
}

Result<std::string> check_device_name(std::string_view name) {
  std::string_view trimmed = text::trim(name);
  std::size_t chars = text::char_count(trimmed);
  if (chars == 0 || chars > kMaxDeviceNameChars || any_char(trimmed, is_control)) {
    return fail(CoreError::account(fmt::format("название устройства — от 1 до {} знаков", kMaxDeviceNameChars)));
  }
  return std::string(trimmed);
}

int password_score(std::string_view password, std::string_view email) {
  std::string user_part(email.substr(0, email.find('@')));
  // The estimator is told the words in lower case, so that it compares them without
  // regard to letter case; an empty word would match nothing and is left out.
  std::vector<std::string> words;
  for (std::string_view word : {email, std::string_view(user_part), kProductWords[0], kProductWords[1]}) {
    if (!word.empty()) words.push_back(text::to_lower(word));
  }
  std::vector<const char*> dict;
  for (const auto& word : words) dict.push_back(word.c_str());
  dict.push_back(nullptr);
  std::string copy(password);  // NUL-terminated for the C interface
  double bits = ZxcvbnMatch(copy.c_str(), dict.data(), nullptr);
  crypto::wipe_string(copy);
  return score_from_bits(bits);
}

std::optional<std::string> check_password(std::string_view password, std::string_view email) {
  std::size_t chars = text::char_count(password);
  if (chars < kMinPasswordChars) return fmt::format("пароль — не короче {} знаков", kMinPasswordChars);
  if (chars > kMaxPasswordChars) return fmt::format("пароль — не длиннее {} знаков", kMaxPasswordChars);
  if (password_score(password, email) < kMinPasswordScore) return std::string(kWeakPassword);
  return std::nullopt;
}

PasswordCheck account_password_check(std::string_view password, std::string_view email) {
  PasswordCheck check;
  check.problem = check_password(password, email);
  check.ok = !check.problem.has_value();
  return check;
}

}  // namespace vindrel_core::account
