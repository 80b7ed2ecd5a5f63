/*
 * Decodes a base64-wrapped minisign key and signature and checks them in a fixed order, stopping
 * at the first fault. Both inputs are base64 twice over: the outer text decodes to a small text
 * file, and lines of that file hold base64 again. The key is parsed first, then the signature's
 * text, line layout, sizes, algorithm and key id, and the Ed25519 checks come last, so later steps
 * can index into the decoded bytes without checking lengths again. No state is kept between calls.
 */
#include "services/minisign.hpp"

#include <glib.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace quembly_lib::minisign {

namespace {

constexpr std::size_t kKeyIdBytes = 8;

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Rounded up to cover an incomplete last group: 10 characters give room for 10 / 4 * 3 + 3 = 9
  // bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder can stop at a foreign character and still report success, so
  // the end must also be compared with the end of the text. Line breaks are skipped, and empty
  // text decodes to an empty vector, not to a failure.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Splits text into lines without their "\n" or "\r\n" endings; a final empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without this exit npos + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

std::optional<PublicKey> parse_public_key(std::string_view pubkey_b64) {
  auto file = base64_decode(pubkey_b64);
  if (!file) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) return std::nullopt;
  auto raw = base64_decode(lines[1]);
  // 2 algorithm bytes, 8 of key id and 32 of key make 42; the fixed offsets below depend on this
  // size.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES) return std::nullopt;
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  PublicKey pk;
  std::copy_n(raw->begin() + 2, kKeyIdBytes, pk.key_id.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdBytes, crypto_sign_PUBLICKEYBYTES, pk.key.begin());
  return pk;
}

}  // namespace

std::string_view fault_name(Fault fault) {
  switch (fault) {
    case Fault::BadPublicKey: return "bad public key";
    case Fault::BadBase64: return "signature is not base64";
    case Fault::NotText: return "signature is not text";
    case Fault::Malformed: return "malformed signature";
    case Fault::UnknownAlgorithm: return "unknown signature algorithm";
    case Fault::KeyIdMismatch: return "signed with another key";
    case Fault::BadSignature: return "signature does not match the package";
    case Fault::BadGlobalSignature: return "global signature does not match";
  }
  return "signature fault";
}

std::expected<void, Fault> verify(std::string_view pubkey_b64, std::string_view signature_b64,
                                  std::span<const std::uint8_t> data) {
  if (sodium_init() < 0) return std::unexpected(Fault::BadSignature);
  auto pk = parse_public_key(pubkey_b64);
  if (!pk) return std::unexpected(Fault::BadPublicKey);

  auto file = base64_decode(signature_b64);
  if (!file) return std::unexpected(Fault::BadBase64);
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  // With an explicit length GLib also rejects zero bytes inside the text.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return std::unexpected(Fault::NotText);
  }
  auto lines = lines_of(text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(Fault::Malformed);
  }
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // A signature line holds 2 + 8 + 64 = 74 bytes and the global signature 64.
  if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES) {
    return std::unexpected(Fault::Malformed);
  }
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected(Fault::UnknownAlgorithm);
  // The id is only a label that gives a clearer fault; a matching id proves nothing until the
  // signature itself verifies.
  if (!std::equal(pk->key_id.begin(), pk->key_id.end(), sig->begin() + 2)) {
    return std::unexpected(Fault::KeyIdMismatch);
  }
  const std::uint8_t* signature = sig->data() + 2 + kKeyIdBytes;

  int verdict;
  if (prehashed) {
    // The full 64-byte length matters: BLAKE2b mixes the output length into the hash, so a shorter
    // digest is not a prefix of this one.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    verdict = crypto_sign_verify_detached(signature, digest.data(), digest.size(), pk->key.data());
  } else {
    verdict = crypto_sign_verify_detached(signature, data.data(), data.size(), pk->key.data());
  }
  if (verdict != 0) return std::unexpected(Fault::BadSignature);

  std::string_view comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix or line ending. This ties the comment to this one signature, so a comment validly
  // signed for another package does not pass.
  std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), pk->key.data()) != 0) {
    return std::unexpected(Fault::BadGlobalSignature);
  }
  return {};
}

}  // namespace quembly_lib::minisign
