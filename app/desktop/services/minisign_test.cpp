/*
 * Builds real minisign key and signature files with fresh random keys and checks which fault
 * verify() reports for each kind of damage. Signer plays the signing tool: parts() gives the
 * values of a good signature, a test alters one of them, and sign() turns them into file text,
 * which b64() wraps once more as verify() expects. Since the rest of the file stays valid, a case
 * reaches the very check it is meant for and is not stopped by an earlier one.
 */
#include "services/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

namespace quembly_lib::minisign {
namespace {

std::string b64(const std::vector<unsigned char>& bytes) {
  // The length macro counts the terminating zero: 3 bytes need 4 characters, so the string starts
  // with 5 and loses one below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}
std::string b64(const std::string& text) { return b64(std::vector<unsigned char>(text.begin(), text.end())); }

// A signing key as minisign keeps one, producing key and signature files.
struct Signer {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  Signer() {
    // libsodium must be initialised before keys or random bytes are drawn. A constructor cannot
    // use the ASSERT macros, which return from the function, hence EXPECT.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(key_id.data(), key_id.size());
  }

  std::string public_key_setting() const {
    // The key file is marked "Ed" even when the signatures made with the key are the prehashed
    // "ED" kind.
    std::vector<unsigned char> raw = {'E', 'd'};
    raw.insert(raw.end(), key_id.begin(), key_id.end());
    raw.insert(raw.end(), pk.begin(), pk.end());
    return b64("untrusted comment: minisign public key\n" + b64(raw) + "\n");
  }

  // The values a test may falsify before signing. A default Parts has an all-zero key id, so start
  // from Signer::parts(), which fills in the signer's own.
  struct Parts {
    std::string algorithm = "ED";
    std::array<unsigned char, 8> key_id{};
    std::string trusted = "timestamp:1700000000\tfile:plavo";
    std::string global_over_trusted;  // what the global signature covers; trusted when empty
  };

  Parts parts() const {
    Parts p;
    p.key_id = key_id;
    return p;
  }

  // Writes the parts as given, without checking them. Any algorithm other than "ED" signs the raw
  // data, so "XX" still carries a valid signature and only its marker is wrong.
  std::string sign(const std::string& data, const Parts& p) const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    if (p.algorithm == "ED") {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
      crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           sk.data());
    }
    std::vector<unsigned char> line(p.algorithm.begin(), p.algorithm.end());
    line.insert(line.end(), p.key_id.begin(), p.key_id.end());
    line.insert(line.end(), sig.begin(), sig.end());

    // The file shows p.trusted while the signature may cover another text; that mismatch is how a
    // bad global signature is made.
    const std::string& covered = p.global_over_trusted.empty() ? p.trusted : p.global_over_trusted;
    std::vector<unsigned char> global_msg(sig.begin(), sig.end());
    global_msg.insert(global_msg.end(), covered.begin(), covered.end());
    std::vector<unsigned char> global(crypto_sign_BYTES);
    crypto_sign_detached(global.data(), nullptr, global_msg.data(), global_msg.size(), sk.data());

    return "untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " +
           p.trusted + "\n" + b64(global) + "\n";
  }
};

// Borrows the string's storage, so the string must outlive the call that reads the span.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Minisign, VerifiesPackagesCompletely) {
  const Signer signer;
  const Signer other;
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  const std::string package = "\x7f" "ELF the new program";
  const std::string key = signer.public_key_setting();

  auto legacy = signer.parts();
  legacy.algorithm = "Ed";
  auto wrong_id = signer.parts();
  // Flipping one bit guarantees a different id, whatever random value the signer drew.
  wrong_id.key_id[0] ^= 1;
  auto global_elsewhere = signer.parts();
  global_elsewhere.global_over_trusted = "timestamp:1\tfile:other";
  auto unknown = signer.parts();
  unknown.algorithm = "XX";

  struct Case {
    const char* name;
    std::string key;
    std::string signature_b64;
    std::string data;
    // Empty when verify() must succeed.
    std::optional<Fault> fault;
  };
  // "AAAA" decodes to 3 bytes. In the key case the two lines are right but 3 is not the 42 bytes a
  // key needs; in the signature case two lines stand where four are required.
  const std::vector<Case> cases = {
      {"good, prehashed", key, b64(signer.sign(package, signer.parts())), package, std::nullopt},
      {"good, legacy", key, b64(signer.sign(package, legacy)), package, std::nullopt},
      {"tampered package", key, b64(signer.sign(package, signer.parts())), package + "!", Fault::BadSignature},
      {"signed by another key", key, b64(other.sign(package, [&] {
         // A copied id passes the id check, so only the signature check can tell the keys apart.
         auto p = other.parts();
         p.key_id = signer.key_id;  // claims our key id
         return p;
       }())),
       package, Fault::BadSignature},
      {"wrong key id", key, b64(signer.sign(package, wrong_id)), package, Fault::KeyIdMismatch},
      {"bad global signature", key, b64(signer.sign(package, global_elsewhere)), package,
       Fault::BadGlobalSignature},
      {"unknown algorithm", key, b64(signer.sign(package, unknown)), package, Fault::UnknownAlgorithm},
      {"signature not base64", key, "not base64 at all!", package, Fault::BadBase64},
      {"signature not text", key, b64(std::vector<unsigned char>{0xff, 0xfe, 0x00, 0x80}), package, Fault::NotText},
      {"signature missing lines", key, b64(std::string("untrusted comment: x\nAAAA\n")), package, Fault::Malformed},
      {"configured key broken", b64(std::string("untrusted comment: k\nAAAA\n")),
       b64(signer.sign(package, signer.parts())), package, Fault::BadPublicKey},
      {"configured key empty", "", b64(signer.sign(package, signer.parts())), package, Fault::BadPublicKey},
  };
  for (const auto& c : cases) {
    auto result = verify(c.key, c.signature_b64, bytes(c.data));
    if (!c.fault) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << fault_name(result.error());
    } else {
      // ASSERT ends the test here, because reading error() from a successful result is undefined.
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.fault) << c.name << ": " << fault_name(result.error());
    }
  }
}

TEST(Minisign, EditedTrustedCommentFailsTheGlobalSignature) {
  const Signer signer;
  const std::string package = "payload";
  std::string file = signer.sign(package, signer.parts());
  // Base64 has no colon, so the search can only hit the trusted comment. The replacement is also
  // 10 characters long, and the package signature stays good, which leaves the global signature as
  // the only check that can fail.
  const auto at = file.find("file:plavo");
  file.replace(at, 10, "file:evil!");
  auto result = verify(signer.public_key_setting(), b64(file), bytes(package));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Fault::BadGlobalSignature);
}

}  // namespace
}  // namespace quembly_lib::minisign
