// Verification of minisign signatures (Ed25519) for update packages.
//
// The public key is the base64 text of a two-line minisign public-key file; the
// signature is the base64 text of a four-line minisign signature file. A package
// verifies only when all of these hold: the key id of the signature is the key's,
// the signature over the package (or over its BLAKE2b-512 hash for the prehashed
// "ED" form) is good, and the global signature over the signature and the trusted
// comment is good.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quembly_lib::minisign {

enum class Fault {
  BadPublicKey,        // the configured key does not decode to a minisign key
  BadBase64,           // the signature text is not base64
  NotText,             // the decoded signature is not UTF-8 text
  Malformed,           // the lines or their sizes are not a minisign signature
  UnknownAlgorithm,    // neither "Ed" nor "ED"
  KeyIdMismatch,       // signed with another key
  BadSignature,        // the package does not match
  BadGlobalSignature,  // the trusted comment or signature was altered
};

std::string_view fault_name(Fault fault);

// Ok when `data` is signed by `pubkey_b64`'s key as described above.
std::expected<void, Fault> verify(std::string_view pubkey_b64, std::string_view signature_b64,
                                  std::span<const std::uint8_t> data);

}  // namespace quembly_lib::minisign
